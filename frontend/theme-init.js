// Applies the theme before the first paint: the `dark` parameter of the
// address wins, local storage is only a fallback. Must stay tiny and
// synchronous, and must never throw.
(function () {
  try {
    var p = new URLSearchParams(location.search).get('dark');
    var dark = p !== null ? p === '1' : localStorage.getItem('theme-dark') === '1';
    var root = document.documentElement;
    root.classList.add(dark ? 'theme-dark' : 'theme-light');
    if (dark) {
      var st = document.createElement('style');
      st.textContent = 'html.theme-dark,html.theme-dark body{color-scheme:dark;background:#131320;color:#e2e8f0}';
      document.head.appendChild(st);
    }
  } catch (e) { /* start in the light theme */ }
})();
