import { Spinner } from '../components/Spinner';

// The screen shown while the stored session is read. The build also writes it into the page itself
// (vite.config.ts), so the window shows it before the script bundle has been parsed; it therefore
// depends on nothing but its own markup and the stylesheet. It is a function that returns the markup
// rather than a component of its own, so that the interface's next screen, whose root is a <main>
// too, takes over the same element instead of replacing it.
export function loadingScreen() {
  return (
    <main className="centered-screen" aria-busy="true">
      <Spinner size={28} />
      <h1 className="loading-title">正在读取安全会话</h1>
    </main>
  );
}
