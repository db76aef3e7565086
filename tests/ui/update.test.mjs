// The update window's page: each status drawn in full, texts from the server set as text, the actions.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject, deferred } from "./harness/index.mjs";

const pages = usePages();

const base = { state: "idle", current: "0.3.1", version: null, notes: null, date: null, downloaded: 0, total: null, message: null };
const status = (fields) => ({ ...base, ...fields });

async function open(initial, handlers = {}) {
  const h = await pages.open({ page: "update.html", label: "updater", handlers: { update_status: initial, ...handlers } });
  await h.settle();
  return h;
}

const text = (h, id) => h.page.textContent(`#${id}`);
const visible = (h, id) => h.page.isVisible(`#${id}`);
const viewShown = async (h) => {
  for (const v of ["available", "progress", "message"]) if (await visible(h, `view-${v}`)) return v;
  return null;
};

describe("update page", () => {
  it("draws each state as its own view", async () => {
    const cases = [
      [status({ state: "available", version: "0.4.0", notes: "Faster", date: "2025-03-07" }), "available",
        "Brevix 0.4.0 is available", "You have version 0.3.1. Released 2025-03-07."],
      [status({ state: "available", version: "0.4.0", notes: "" }), "available",
        "Brevix 0.4.0 is available", "You have version 0.3.1."],
      [status({ state: "up-to-date" }), "message", "You're up to date", "Brevix · brevix.example"],
      [status({ state: "error", message: null }), "message", "Update problem", "You have version 0.3.1."],
      [status({ state: "idle" }), "message", "Checking for updates…", "Brevix · brevix.example"],
      [status({ state: "" }), "message", "Checking for updates…", "Brevix · brevix.example"],
      [status({ state: "downloading", version: null }), "progress", "Updating to the latest version", "Brevix · brevix.example"],
    ];
    const h = await open(cases[0][0]);
    for (const [record, view, title, subtitle] of cases) {
      await h.bridge.emit("update-status", record);
      assert.equal(await viewShown(h), view, record.state);
      assert.equal(await text(h, "title"), title, record.state);
      assert.equal(await text(h, "subtitle"), subtitle, record.state);
    }
    assert.deepEqual(h.problems(), []);
    await h.close();
  });

  it("gives its buttons the update window's own look", async () => {
    const h = await open(status({ state: "available", version: "0.4.0" }));
    const look = (sel) => h.page.evaluate((s) => {
      const st = getComputedStyle(document.querySelector(s));
      return [st.fontWeight, st.fontSize, st.padding, st.borderTopWidth, st.borderTopColor, st.borderRadius, st.color, st.backgroundColor];
    }, sel);
    const accent = "rgb(61, 126, 240)", clear = "rgba(0, 0, 0, 0)";
    const cases = [
      ["#install", ["600", "13px", "7px 14px", "0px", "rgb(255, 255, 255)", "7px", "rgb(255, 255, 255)", accent]],
      ["#later", ["600", "13px", "7px 14px", "1px", "rgb(58, 60, 70)", "7px", "rgb(200, 201, 209)", clear]],
      ["#skip", ["600", "12px", "5px 11px", "1px", "rgb(58, 60, 70)", "7px", "rgb(200, 201, 209)", clear]],
    ];
    for (const [sel, want] of cases) assert.deepEqual(await look(sel), want, sel);
    await h.page.hover("#install");
    assert.equal((await look("#install"))[7], "rgb(82, 144, 255)");
    await h.page.hover("#later");
    assert.equal((await look("#later"))[7], "rgb(42, 44, 52)");
    await h.page.keyboard.press("Tab");
    const ring = await h.page.evaluate(() => {
      const st = getComputedStyle(document.activeElement);
      return [document.activeElement.id, st.outlineStyle, st.outlineColor];
    });
    assert.deepEqual(ring, ["skip", "solid", accent], "keyboard focus shows the accent ring");
    await h.page.evaluate(() => { document.getElementById("install").disabled = true; });
    assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById("install")).opacity), "0.5");
    await h.close();
  });

  it("shows the messages of each message state", async () => {
    const h = await open(status({ state: "up-to-date" }));
    assert.equal(await text(h, "message"), "Version 0.3.1 is the latest version.");
    assert.equal(await visible(h, "retry"), false);
    await h.bridge.emit("update-status", status({ state: "error", message: null }));
    assert.equal(await text(h, "message"), "Something went wrong.");
    assert.equal(await h.page.getAttribute("#message", "class"), "msg err");
    assert.equal(await visible(h, "retry"), true);
    await h.bridge.emit("update-status", status({ state: "checking" }));
    assert.equal(await text(h, "message"), "Contacting the update server…");
    assert.equal(await h.page.getAttribute("#message", "class"), "msg");
    await h.close();
  });

  it("sets server texts as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const h = await open(status({ state: "available", version: evil, notes: evil, date: evil }));
    assert.equal(await text(h, "notes"), evil);
    assert.equal(await text(h, "title"), `Brevix ${evil} is available`);
    await h.bridge.emit("update-status", status({ state: "error", message: evil }));
    assert.equal(await text(h, "message"), evil);
    assert.equal(await h.page.evaluate(() => document.querySelectorAll("img").length), 1);
    assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
    await h.close();
  });

  it("draws download progress", async () => {
    const cases = [
      [{ downloaded: 1572864, total: 3145728 }, false, "50%", "1.5 of 3.0 MB", "Downloading update…"],
      [{ downloaded: 4000000, total: 3145728 }, false, "100%", "3.8 of 3.0 MB", "Downloading update…"],
      [{ downloaded: 0, total: null }, true, "", "0.0 MB", "Downloading update…"],
      [{ downloaded: 104858, total: 0 }, true, "", "0.1 MB", "Downloading update…"],
    ];
    const h = await open(status({ state: "downloading", version: "0.4.0" }));
    for (const [fields, sliding, width, line, heading] of cases) {
      await h.bridge.emit("update-status", status({ state: "downloading", version: "0.4.0", ...fields }));
      assert.equal(await h.page.evaluate(() => document.getElementById("bar").classList.contains("indeterminate")), sliding);
      assert.equal(await h.page.evaluate(() => document.getElementById("bar-fill").style.width), width);
      assert.equal(await text(h, "progress-text"), line);
      assert.equal(await text(h, "progress-title"), heading);
    }
    await h.bridge.emit("update-status", status({ state: "installing", version: "0.4.0", downloaded: 5, total: 5 }));
    assert.equal(await text(h, "title"), "Updating to 0.4.0");
    assert.equal(await text(h, "progress-title"), "Installing…");
    assert.equal(await text(h, "progress-text"), "");
    await h.close();
  });

  it("installs once and enables the button again after a rejection", async () => {
    const answer = deferred();
    const h = await open(status({ state: "available", version: "0.4.0" }), { update_install: () => answer.promise });
    await h.page.click("#install");
    assert.equal(await h.page.isDisabled("#install"), true);
    // Dispatched directly: the harness's emit would wait for the pending install answer.
    await h.page.evaluate((s) => window.__BREVIX__.__dispatch("update-status", s), status({ state: "available", version: "0.4.0" }));
    assert.equal(await h.page.isDisabled("#install"), true, "drawing never touches the button");
    answer.reject("Update failed: x");
    await h.settle();
    assert.equal(await h.page.isDisabled("#install"), false);
    assert.equal(h.bridge.callsOf("update_install").length, 1);
    await h.close();
  });

  it("skips, then closes even when the skip fails", async () => {
    const h = await open(status({ state: "available", version: "0.4.0" }), { update_skip: reject("disk full") });
    await h.page.click("#skip");
    await h.settle();
    assert.equal(h.bridge.callsOf("update_skip").length, 1);
    assert.equal(h.bridge.destroyed, true);
    await h.close();
  });

  it("tries again and draws the answer", async () => {
    const h = await open(status({ state: "error", message: "Couldn't reach the update server." }), {
      update_check: status({ state: "available", version: "0.4.0" }),
    });
    await h.page.click("#retry");
    await h.settle();
    assert.equal(await viewShown(h), "available");
    await h.close();
  });

  it("holds the window open while progress shows", async () => {
    const h = await open(status({ state: "downloading", version: "0.4.0" }));
    await h.page.keyboard.press("Escape");
    await h.bridge.requestClose();
    assert.equal(h.bridge.destroyed, false);
    await h.bridge.emit("update-status", status({ state: "error", message: "x" }));
    await h.page.keyboard.press("Escape");
    await h.settle();
    assert.equal(h.bridge.destroyed, true);
    await h.close();
  });

  it("later and OK close the window", async () => {
    for (const [record, button] of [[status({ state: "available", version: "0.4.0" }), "#later"], [status({ state: "up-to-date" }), "#ok"]]) {
      const h = await open(record);
      await h.page.click(button);
      await h.settle();
      assert.equal(h.bridge.destroyed, true, button);
      await h.close();
    }
  });
});
