// What the user sees and does, in the interface's own words: buttons by their text or accessible
// name, banners, figures, tool rows and dialogs.
import { until } from './world.mjs';

function literal(text) {
  // An XPath string literal for any text, quotes included.
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(', \'"\', ')})`;
}

// A visible button whose text (blanks around it ignored) or accessible name is `name`, optionally
// inside the element matched by `within` (an XPath).
export async function button(browser, name, within = '') {
  const xpath = `${within}//button[normalize-space()=${literal(name)} or @aria-label=${literal(name)}]`;
  const found = await browser.$(xpath);
  await found.waitForDisplayed();
  return found;
}

export async function click(browser, name, within = '') {
  const target = await button(browser, name, within);
  await target.waitForEnabled();
  await target.click();
}

// Waits until the element matched by `selector` shows exactly `expected` (or matches it, for a RegExp).
export async function waitForText(browser, selector, expected, timeout = 15000) {
  return until(
    `${selector} to show ${expected}`,
    async () => {
      const texts = await browser.execute(
        (css) => [...document.querySelectorAll(css)].map((element) => element.textContent.trim()),
        selector,
      );
      return texts.find((text) => (expected instanceof RegExp ? expected.test(text) : text === expected));
    },
    { timeout },
  );
}

export async function pageText(browser) {
  return browser.execute(() => document.body.innerText);
}

export async function heading(browser) {
  return browser.execute(() => {
    const h = document.querySelector('h1');
    return h ? h.textContent.trim() : '';
  });
}

export async function waitForHeading(browser, expected) {
  return until(`the heading "${expected}"`, async () => (await heading(browser)) === expected);
}

// The account box at the bottom of the sidebar.
export async function account(browser) {
  return browser.execute(() => ({
    name: document.querySelector('.account-text strong')?.textContent.trim(),
    line: document.querySelector('.account-text span')?.textContent.trim(),
  }));
}

// The four account figures, by their labels.
export async function figures(browser) {
  return browser.execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.stat-tile')].map((tile) => [
        tile.querySelector('.stat-label').textContent.trim(),
        tile.querySelector('.stat-value').textContent.trim(),
      ]),
    ),
  );
}

export async function waitForFigure(browser, label, expected) {
  return until(`the figure ${label} to read ${expected}`, async () => (await figures(browser))[label] === expected);
}

export async function bannerText(browser, tone) {
  return browser.execute((t) => {
    const banner = document.querySelector(`.banner.${t} .banner-text`);
    return banner ? banner.textContent : '';
  }, tone);
}

export async function waitForBanner(browser, tone, expected, timeout = 15000) {
  return until(
    `the ${tone} banner to read ${expected}`,
    async () => {
      const text = await bannerText(browser, tone);
      return expected instanceof RegExp ? expected.test(text) : text === expected;
    },
    { timeout },
  );
}

// A success message leaves by itself after a few seconds, so one that has gone already is closed.
export async function closeBanner(browser, tone) {
  const close = await browser.$(`.banner.${tone} .banner-close`);
  if (!(await close.isExisting())) return;
  await close.click().catch(async (failure) => {
    if (await close.isExisting()) throw failure;
  });
  await until(`the ${tone} banner to close`, async () => (await bannerText(browser, tone)) === '');
}

// The tool rows as the overview shows them: name, the line below it, and the action buttons.
export async function toolRows(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('.tool-row')].map((row) => ({
      name: row.querySelector('.tool-text strong').textContent.trim(),
      state: row.querySelector('.tool-text span').textContent.trim(),
      installed: row.querySelector('.status-dot').classList.contains('installed'),
      actions: [...row.querySelectorAll('.tool-actions > button')].map((b) => b.textContent.trim()),
    })),
  );
}

export async function toolRow(browser, name) {
  return (await toolRows(browser)).find((row) => row.name === name);
}

// XPath of the tool row for the tool named `name`, to find its buttons with `within`.
export function toolRowPath(name) {
  return `//li[contains(@class,"tool-row")][.//strong[normalize-space()=${literal(name)}]]`;
}

export const dialogPath = (title) => `//div[@role="dialog"][.//h2[normalize-space()=${literal(title)}]]`;

export async function waitForDialog(browser, title) {
  const dialog = await browser.$(dialogPath(title));
  await dialog.waitForDisplayed();
  return dialog;
}

// Asked inside the page: an element handle to a dialog that is closing can go stale between
// being found and being looked at.
export async function waitForDialogGone(browser, title) {
  await until(`the dialog "${title}" to close`, () =>
    browser.execute((xpath) => {
      const node = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return node === null || node.getClientRects().length === 0;
    }, dialogPath(title)),
  );
}

// The input (or select) labelled `label` inside a dialog.
export async function field(browser, label, within = '') {
  const labelled = await browser.$(`${within}//label[normalize-space()=${literal(label)}]`);
  await labelled.waitForDisplayed();
  const id = await labelled.getAttribute('for');
  return browser.$(`${within}//*[@id=${literal(id)}]`);
}

export async function navigate(browser, name) {
  await click(browser, name, '//nav');
}

// Waits for the system confirmation dialog and answers it; returns its text.
export async function answerConfirm(browser, accept) {
  const text = await until('a confirmation dialog', async () => {
    try {
      return await browser.getAlertText();
    } catch {
      return undefined;
    }
  });
  if (accept) await browser.acceptAlert();
  else await browser.dismissAlert();
  return text;
}

export async function theme(browser) {
  return browser.execute(() => ({
    attribute: document.documentElement.getAttribute('data-theme'),
    stored: window.localStorage.getItem('kelvor-theme'),
  }));
}

// What the system clipboard holds, read the way a user would: pasted (Ctrl+V) into a scratch field.
export async function pasted(browser) {
  await browser.execute(() => {
    const scratch = document.createElement('textarea');
    scratch.id = 'e2e-paste-target';
    document.body.append(scratch);
    scratch.focus();
  });
  await browser.keys(['Control', 'v']);
  return until('the paste to land', () =>
    browser.execute(() => {
      const scratch = document.getElementById('e2e-paste-target');
      const value = scratch.value;
      if (value) scratch.remove();
      return value;
    }),
  );
}

// Waits until the page shows the theme and has stored it.
export async function waitForTheme(browser, expected) {
  return until(`the ${expected} theme`, async () => {
    const { attribute, stored } = await theme(browser);
    return attribute === expected && stored === expected;
  });
}

// Sizes the window so that the page itself (the viewport) is exactly width × height; answers the
// size the page then has.
export async function resizeViewport(browser, width, height) {
  await browser.setWindowSize(width, height);
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const [innerWidth, innerHeight] = await browser.execute(() => [window.innerWidth, window.innerHeight]);
    if (innerWidth === width && innerHeight === height) break;
    const outer = await browser.getWindowSize();
    await browser.setWindowSize(outer.width + width - innerWidth, outer.height + height - innerHeight);
    await until('the window to take its size', async () => {
      const now = await browser.execute(() => [window.innerWidth, window.innerHeight]);
      return now[0] !== innerWidth || now[1] !== innerHeight || (now[0] === width && now[1] === height);
    }, { timeout: 2000 }).catch(() => undefined);
  }
  return browser.execute(() => [window.innerWidth, window.innerHeight]);
}

// The element that has the keyboard focus: its name as a user hears it (accessible label, the
// label of its field, or its text), and whether it sits in a dialog.
export async function focused(browser) {
  return browser.execute(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { name: '', tag: 'BODY', dialog: null };
    const name =
      element.getAttribute('aria-label') || element.labels?.[0]?.textContent.trim() || element.textContent.trim();
    const dialog = element.closest('[role="dialog"]');
    return { name, tag: element.tagName, dialog: dialog ? dialog.querySelector('h2')?.textContent.trim() : null };
  });
}

// Presses Tab until the control named `name` has the focus.
export async function tabTo(browser, name, limit = 40) {
  for (let i = 0; i < limit; i += 1) {
    if ((await focused(browser)).name === name) return;
    await browser.keys(['Tab']);
  }
  throw new Error(`Tab never reached "${name}" (at "${(await focused(browser)).name}")`);
}
