// Written into the page's head by the build, so it runs before the page is first painted and a
// dark-theme user never sees the light colours flash while the interface loads. The rule is the
// interface's own: "dark" only when exactly "dark" is stored. Any change to this file changes its
// hash in the content security policy (src/shell/bundle.hpp).
(function () {
  var theme = 'light';
  try {
    if (window.localStorage.getItem('kelvor-theme') === 'dark') theme = 'dark';
  } catch {
    // Storage can be unavailable; the interface then starts light, as it would anyway.
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
