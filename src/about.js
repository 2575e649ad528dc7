// The About page: fills in the platform, version and build commit that the shell hands over as
// page globals, and the years of the footer. A missing global keeps the page's own text.
(function () {
  "use strict";

  const START_YEAR = 2019;

  function given(value) {
    return typeof value === "string" && value !== "";
  }

  const year = new Date().getFullYear();
  document.getElementById("years").textContent =
    year > START_YEAR ? START_YEAR + "\u2013" + year : String(START_YEAR);

  const platform = window.__PELMOR_PLATFORM__;
  if (given(platform)) {
    document.getElementById("platform-name").textContent = platform;
    document.getElementById("platform").hidden = false;
    document.title = "About Pelmor for " + platform;
  }

  const version = window.__PELMOR_VERSION__;
  if (given(version)) {
    document.getElementById("version").textContent = "Version " + version;
  }

  const commit = window.__PELMOR_COMMIT__;
  if (given(commit)) {
    const element = document.getElementById("commit");
    element.textContent = "(" + commit + ")";
    element.hidden = false;
  }
})();
