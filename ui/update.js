// The update window's page: draws every update-status record it receives and offers the user's actions.
"use strict";
(() => {
  const api = window.__BREVIX__;
  const win = api.window.current;
  const CREDIT = "Brevix · __BX_WEB_DOMAIN__";
  const $ = (id) => document.getElementById(id);
  const VIEWS = ["available", "progress", "message"];

  function show(view) {
    for (const v of VIEWS) $("view-" + v).hidden = v !== view;
  }

  // Bytes as MiB with one decimal, halves rounded up.
  function mb(bytes) {
    return (Math.floor((bytes / 1048576) * 10 + 0.5) / 10).toFixed(1);
  }

  const present = (text) => typeof text === "string" && text !== "";

  function message(text, isError, retry) {
    $("message").textContent = text;
    $("message").classList.toggle("err", isError);
    $("retry").hidden = !retry;
    show("message");
  }

  function render(s) {
    switch (s.state) {
      case "available":
        $("title").textContent = `Brevix ${s.version} is available`;
        $("subtitle").textContent = `You have version ${s.current}.` + (present(s.date) ? ` Released ${s.date}.` : "");
        $("notes").textContent = present(s.notes) ? s.notes : "Bug fixes and improvements.";
        show("available");
        break;
      case "downloading":
      case "installing": {
        const installing = s.state === "installing";
        $("title").textContent = `Updating to ${present(s.version) ? s.version : "the latest version"}`;
        $("subtitle").textContent = CREDIT;
        $("progress-title").textContent = installing ? "Installing…" : "Downloading update…";
        const hasTotal = typeof s.total === "number" && s.total !== 0;
        const percent = hasTotal ? Math.min(100, (s.downloaded / s.total) * 100) : null;
        const sliding = installing || percent === null;
        $("bar").classList.toggle("indeterminate", sliding);
        $("bar-fill").style.width = sliding ? "" : `${percent}%`;
        $("progress-text").textContent = installing
          ? ""
          : hasTotal
            ? `${mb(s.downloaded)} of ${mb(s.total)} MB`
            : `${mb(s.downloaded)} MB`;
        show("progress");
        break;
      }
      case "up-to-date":
        $("title").textContent = "You're up to date";
        $("subtitle").textContent = CREDIT;
        message(`Version ${s.current} is the latest version.`, false, false);
        break;
      case "error":
        $("title").textContent = "Update problem";
        $("subtitle").textContent = `You have version ${s.current}.`;
        message(present(s.message) ? s.message : "Something went wrong.", true, true);
        break;
      default:
        $("title").textContent = "Checking for updates…";
        $("subtitle").textContent = CREDIT;
        message("Contacting the update server…", false, false);
    }
  }

  const progressShown = () => !$("view-progress").hidden;

  $("install").addEventListener("click", () => {
    $("install").disabled = true;
    api.invoke("update_install").catch(() => {
      $("install").disabled = false;
    });
  });
  $("later").addEventListener("click", () => win.close());
  $("ok").addEventListener("click", () => win.close());
  $("skip").addEventListener("click", () => {
    api.invoke("update_skip").catch(() => {}).then(() => win.close());
  });
  $("retry").addEventListener("click", () => {
    api.invoke("update_check").then(render, () => {});
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !progressShown()) win.close();
  });
  win.onCloseRequested((e) => {
    if (progressShown()) e.preventDefault();
  });
  api.event.listen("update-status", (e) => render(e.payload));
  api.invoke("update_status").then(render);
})();
