// The start page: shows the loading screen, waits until the web app's origin answers, then
// replaces itself with the app. While the origin does not answer it shows the offline state and
// tries again.
(function () {
  "use strict";

  // The shell's APP_ORIGIN; a unit test checks that the two agree.
  const APP_ORIGIN = "https://app.pelmor.com";
  const target = APP_ORIGIN + "/";
  const CHECK_TIMEOUT = 10000; // ms, one reachability test
  const LOAD_TIMEOUT = 20000; // ms, after which a start page still showing counts the load as failed
  const RETRY_DELAY = 3000; // ms
  const OFFLINE_TITLE = "Pelmor is offline";
  const OFFLINE_DETAIL = "Check your connection. Trying again\u2026";

  const splash = window.__pelmorSplash;
  const screen = splash.mount(document.documentElement, { fromRest: true });

  // On a phone the first frames can have a short viewport while the browser bars settle; the
  // screen waits until it fills the window, or a second at most.
  if (/iPhone|iPad/.test(navigator.userAgent)) {
    screen.style.visibility = "hidden";
    const started = performance.now();
    const reveal = function () {
      const filled = window.innerHeight >= screen.getBoundingClientRect().height - 1;
      if (filled || performance.now() - started >= 1000) {
        screen.style.visibility = "";
      } else {
        requestAnimationFrame(reveal);
      }
    };
    requestAnimationFrame(reveal);
  }

  function retry() {
    splash.offline(OFFLINE_TITLE, OFFLINE_DETAIL);
    setTimeout(connect, RETRY_DELAY);
  }

  function connect() {
    const controller = new AbortController();
    const timer = setTimeout(function () {
      controller.abort();
    }, CHECK_TIMEOUT);
    // Any answer, whatever its status, means the origin is up; only a network failure or the
    // timeout count as offline. The answer itself stays opaque ("no-cors").
    fetch(target, { mode: "no-cors", cache: "no-store", signal: controller.signal }).then(
      function () {
        clearTimeout(timer);
        location.replace(target);
        // Dies with this page when the app replaces it; fires only when the load failed
        // without an error or hangs.
        setTimeout(retry, LOAD_TIMEOUT);
      },
      function () {
        clearTimeout(timer);
        retry();
      }
    );
  }

  connect();
})();
