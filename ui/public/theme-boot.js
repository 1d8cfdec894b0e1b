// Runs before the page is first painted (a classic script in the head blocks rendering until it has
// run), so a dark-theme user never sees the light colours flash while the interface loads. The rule
// is the interface's own: "dark" only when exactly "dark" is stored.
(function () {
  var theme = 'light';
  try {
    if (window.localStorage.getItem('kelvor-theme') === 'dark') theme = 'dark';
  } catch {
    // Storage can be unavailable; the interface then starts light, as it would anyway.
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
