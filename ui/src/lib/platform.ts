// The interface runs in WebView2 on Windows and in WebKitGTK on Linux; both name their system in the
// user agent, which is all the page needs to know about where it runs.
export function runsOnWindows(): boolean {
  return typeof navigator !== 'undefined' && /\bWindows\b/.test(navigator.userAgent);
}
