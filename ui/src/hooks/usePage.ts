import { useEffect, useLayoutEffect, useState } from 'react';
import { listenEvent } from '../backend';
import type { Page } from '../lib/types';

const PAGES: readonly Page[] = ['overview', 'keys', 'settings'];

function isPage(value: unknown): value is Page {
  return PAGES.includes(value as Page);
}

/**
 * The workspace page on screen. The window's menu may ask for another one (the "navigate" event);
 * a name that is no page is ignored.
 */
export function usePage(clearBanners: () => void): [Page, (page: Page) => void] {
  const [page, setPage] = useState<Page>('overview');

  useEffect(
    () =>
      listenEvent('navigate', (payload) => {
        if (isPage(payload)) setPage(payload);
      }),
    [],
  );

  // Messages belong to the page they were shown on; another page starts without them. This runs
  // before the new page is painted, so they never show there even for a frame.
  useLayoutEffect(() => {
    clearBanners();
  }, [page, clearBanners]);

  return [page, setPage];
}
