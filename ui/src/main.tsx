import { StrictMode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { App } from './App';
import './fonts/cjk.css';
import './styles.css';

// The interface's Chinese text has a font of its own (fonts/cjk.css). Text laid out while that font
// is still on its way is measured with the system's CJK font instead, which then stays mapped in
// memory for nothing; so the first render waits until both weights are ready, or have failed.
function interfaceFontsReady(): Promise<unknown> {
  if (!('fonts' in document)) return Promise.resolve();
  return Promise.allSettled(['400', '700'].map((weight) => document.fonts.load(`${weight} 16px "KELVOR CJK"`, '工')));
}

const root = document.getElementById('root');
if (root) {
  void interfaceFontsReady().then(() => {
    const app = (
      <StrictMode>
        <App />
      </StrictMode>
    );
    // The production page already holds the loading screen (written in by the build, see
    // vite.config.ts), which is also the interface's first render: React takes that markup over
    // instead of building it again. The development server's page has an empty root.
    if (root.firstElementChild) hydrateRoot(root, app);
    else createRoot(root).render(app);
  });
}
