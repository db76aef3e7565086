document.documentElement.dataset.app = "1";
