// Fills the dialog from window.__PELMOR_DIALOG__, which the shell sets before this runs, and
// reports the choice by navigating to "dialog.html?choice=..."; the shell refuses that
// navigation and closes the window with the answer.
(() => {
  "use strict";

  const content = window.__PELMOR_DIALOG__ || {};
  const filled = (value) => typeof value === "string" && value !== "";

  const headline = document.getElementById("headline");
  const detail = document.getElementById("detail");
  const primary = document.getElementById("primary");
  const secondary = document.getElementById("secondary");

  // Plain text only: the message may hold anything, markup included.
  headline.textContent = typeof content.headline === "string" ? content.headline : "";
  if (filled(content.detail)) {
    detail.textContent = content.detail;
    detail.hidden = false;
  }
  primary.textContent = typeof content.primary === "string" ? content.primary : "";
  const twoButtons = filled(content.secondary);
  if (twoButtons) {
    secondary.textContent = content.secondary;
    secondary.hidden = false;
  }

  const choose = (choice) => {
    window.location.href = "dialog.html?choice=" + choice;
  };
  primary.addEventListener("click", () => choose("primary"));
  secondary.addEventListener("click", () => choose("secondary"));
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    choose(twoButtons ? "secondary" : "primary");
  });

  // Return presses the focused button.
  primary.focus();
})();
