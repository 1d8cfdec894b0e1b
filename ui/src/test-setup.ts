import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  // The bundle test runs without a DOM.
  if (typeof localStorage !== 'undefined') localStorage.clear();
});
