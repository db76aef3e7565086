window.overlay = 1;
window.lines = 2;
