// The loading screen: an animated bird over the web app's canvas colour. The start page shows it
// while it waits for the web app, and the main window injects this same script into every page,
// so the app's page can mount it again and continue the start page's animation without a jump.
(function () {
  "use strict";

  // A second evaluation in the same document (the injected copy, then the page's own) must keep
  // the first object: it owns the mounted screen.
  if (window.__pelmorSplash) return;

  const BEAT = 1100; // ms, one wing beat
  const DRIFT = 2200; // ms, one bob of the mark and one sweep of the progress bar

  // The bird of the application icon in a 100 by 76 box; the wing turns about (60, 56).
  const WING =
    "M62 55C58 39 45 20 26 9C19 5 11 3 4 3C9 8 12 14 14 20C17 26 21 31 24 35" +
    "C23 40 26 45 31 48C33 52 37 56 42 58C49 61 56 59 62 55Z";
  const HEAD =
    "M98 38L90 35C88 27 80 23 73 26C66 29 63 36 61 44C59 52 52 58 43 62" +
    "C33 66 22 68 10 73C27 75 44 73 57 68C70 63 80 55 86 45L98 38Z";
  const LOWER = "M56 61C52 67 47 72 40 76C50 75 58 71 64 65Z";

  const SVG_NS = "http://www.w3.org/2000/svg";

  let host = null;

  // A negative delay joins a running animation at the wall clock's phase; a positive one holds
  // the resting pose until the next whole period. Either way every screen of every page beats in
  // step, so the hand-over from the start page to the app shows no jump.
  function delayFor(period, now, fromRest) {
    const phase = now % period;
    return (fromRest ? period - phase : -phase) + "ms";
  }

  // Set through the typed style map rather than element.style: the same inline declarations, and
  // like element.style not subject to a page's style policy, but the page's first use of
  // element.style makes a declaration object that costs over a millisecond at document start.
  function keepTime(element, fromRest) {
    const now = Date.now();
    element.attributeStyleMap.set("--pelmor-splash-beat", delayFor(BEAT, now, fromRest));
    element.attributeStyleMap.set("--pelmor-splash-drift", delayFor(DRIFT, now, fromRest));
  }

  function path(data, className) {
    const element = document.createElementNS(SVG_NS, "path");
    element.setAttribute("d", data);
    if (className) element.setAttribute("class", className);
    return element;
  }

  function div(className) {
    const element = document.createElement("div");
    element.className = className;
    return element;
  }

  function mount(parent, options) {
    if (host) return host;
    const fromRest = Boolean(options && options.fromRest);
    const element = document.createElement("pelmor-splash");
    element.setAttribute("role", "status");
    element.setAttribute("aria-label", "Opening Pelmor");
    keepTime(element, fromRest);

    const mark = document.createElementNS(SVG_NS, "svg");
    mark.setAttribute("viewBox", "0 0 100 76");
    mark.setAttribute("aria-hidden", "true");
    mark.append(path(WING, "pelmor-splash-wing"), path(HEAD), path(LOWER));
    element.append(mark, div("pelmor-splash-bar"), div("pelmor-splash-status"));

    parent.appendChild(element);
    host = element;
    return element;
  }

  function offline(title, detail) {
    if (!host) return;
    const heading = document.createElement("strong");
    heading.textContent = title;
    const status = host.querySelector(".pelmor-splash-status");
    status.replaceChildren(heading, document.createTextNode(detail == null ? "" : detail));
    host.setAttribute("aria-label", title);
    host.setAttribute("data-offline", "");
  }

  function dismiss() {
    if (!host) return;
    const leaving = host;
    host = null;
    leaving.setAttribute("data-leaving", "");
    let timer = 0;
    const remove = function (event) {
      // Transitions of the mark inside bubble up too; only the screen's own fade counts.
      if (event && event.target !== leaving) return;
      clearTimeout(timer);
      leaving.removeEventListener("transitionend", remove);
      leaving.remove();
    };
    leaving.addEventListener("transitionend", remove);
    // No transitionend comes when the page is hidden or motion is reduced to nothing.
    timer = setTimeout(remove, 400);
  }

  window.__pelmorSplash = { mount: mount, offline: offline, dismiss: dismiss };
})();
