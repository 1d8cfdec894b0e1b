import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  // The bundle test runs without a DOM.
  if (typeof localStorage !== 'undefined') localStorage.clear();
});

// jsdom lays nothing out and has no scrolling; components that bring an element into view need the call.
if (typeof Element !== 'undefined' && typeof Element.prototype.scrollIntoView !== 'function') {
  Element.prototype.scrollIntoView = () => undefined;
}
