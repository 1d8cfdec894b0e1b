// The largest figures an account shows (US$9,999,999.99, 999,999,999 requests) read whole on the
// overview and in the key table, at the default and the minimum window size, in both themes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

let world;
let browser;
const AMOUNT = 'US$9,999,999.99';
const SIZES = [
  [1180, 760],
  [920, 640],
];

before(async () => {
  world = await World.create('figures');
  await world.signInWithToken('large');
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, '账户余额', AMOUNT);
});

after(async () => {
  await world?.dispose();
});

// The elements matched by `selector` whose text the page does not show whole: wider than their own
// box (cut, with or without an ellipsis), broken over two lines, reaching past the card that holds them,
// or too small to read.
async function cutFigures(selector, holder) {
  return browser.execute(
    (css, holderCss) =>
      [...document.querySelectorAll(css)]
        .filter((element) => {
          const box = element.getBoundingClientRect();
          const card = element.closest(holderCss).getBoundingClientRect();
          // A tile's figure broken over lines has its text on more than one line box.
          const text = document.createRange();
          text.selectNodeContents(element);
          const lines = new Set([...text.getClientRects()].map((rect) => Math.round(rect.top)));
          return (
            (element.matches('.stat-value') && lines.size > 1) ||
            element.scrollWidth > element.clientWidth + 1 ||
            box.right > card.right + 0.5 ||
            parseFloat(getComputedStyle(element).fontSize) < 12
          );
        })
        .map((element) => element.textContent.trim()),
    selector,
    holder,
  );
}

async function setTheme(theme) {
  await ui.navigate(browser, '设置');
  await ui.click(browser, theme === 'dark' ? '深色主题' : '浅色主题');
  await ui.waitForTheme(browser, theme);
}

for (const theme of ['light', 'dark']) {
  for (const [width, height] of SIZES) {
    test(`${theme} theme at ${width}×${height}: every figure reads whole`, async () => {
      await setTheme(theme);
      assert.deepEqual(await ui.resizeViewport(browser, width, height), [width, height]);

      await ui.navigate(browser, '概览');
      await ui.waitForHeading(browser, '概览');
      assert.deepEqual(await ui.figures(browser), {
        账户余额: AMOUNT,
        'API 密钥': '2',
        今日消费: AMOUNT,
        请求数: '999,999,999',
      });
      assert.deepEqual(await cutFigures('.stat-value', '.stat-tile'), []);

      await ui.navigate(browser, 'API 密钥');
      await until('the key rows', async () => (await browser.$$('.key-table tbody tr')).length === 2);
      const amounts = await browser.execute(() =>
        [...document.querySelectorAll('.key-table tbody td:nth-child(4), .key-table tbody td:nth-child(5)')].map((cell) =>
          cell.textContent.trim(),
        ),
      );
      assert.deepEqual(amounts, [AMOUNT, AMOUNT, AMOUNT, AMOUNT]);
      assert.deepEqual(await cutFigures('.key-table tbody td:nth-child(4), .key-table tbody td:nth-child(5)', '.card'), []);
      // Beside the sidebar the table fits without sideways scrolling.
      const scrolls = await browser.execute(() => {
        const holder = document.querySelector('.table-scroll');
        return holder.scrollWidth > holder.clientWidth + 1;
      });
      assert.equal(scrolls, false);
    });
  }
}
