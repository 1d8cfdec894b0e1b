import { useCallback, useEffect, useState } from 'react';
import { applyTheme, storedTheme } from '../lib/theme';
import type { Theme } from '../lib/types';

/** The colour theme: the stored one at start, applied to the page and stored again on every change. */
export function useTheme() {
  const [theme, setTheme] = useState<Theme>(storedTheme);

  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const toggleTheme = useCallback(() => setTheme((current) => (current === 'dark' ? 'light' : 'dark')), []);

  return { theme, setTheme, toggleTheme };
}
