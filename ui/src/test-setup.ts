import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { forgetCatalogue, setCatalogue } from './lib/catalogue';
import toolCatalogue from './test-support/toolCatalogue.json';

// The page asks the back end for its catalogue once at start; components tested on their own find it
// already there, as they would in the running app.
beforeEach(() => {
  setCatalogue(toolCatalogue);
});

afterEach(() => {
  cleanup();
  forgetCatalogue();
  // The bundle test runs without a DOM.
  if (typeof localStorage !== 'undefined') localStorage.clear();
});

// jsdom lays nothing out and has no scrolling; components that bring an element into view need the call.
if (typeof Element !== 'undefined' && typeof Element.prototype.scrollIntoView !== 'function') {
  Element.prototype.scrollIntoView = () => undefined;
}
