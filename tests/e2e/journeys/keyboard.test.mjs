// The app with the keyboard alone, and its layout at the default and the minimum window size.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

let world;
let browser;

before(async () => {
  world = await World.create('keyboard');
  await world.signInWithToken();
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, 'API 密钥', '2');
});

after(async () => {
  await world?.dispose();
});

const press = (key) => browser.keys([key]);
const dialogCount = async () => (await browser.$$('[role="dialog"]')).length;

test('a dialog opened, used and closed with Tab, Enter and Escape', async () => {
  await ui.tabTo(browser, 'API 密钥');
  await press('Enter');
  await ui.waitForHeading(browser, 'API 密钥');

  await ui.tabTo(browser, '创建 API 密钥');
  await press('Enter');
  await ui.waitForDialog(browser, '创建 API 密钥');
  assert.deepEqual(await ui.focused(browser), { name: '名称', tag: 'INPUT', dialog: '创建 API 密钥' });

  // Tab goes round inside the dialog; the page behind never gets the focus.
  const seen = new Set();
  for (let i = 0; i < 8; i += 1) {
    await press('Tab');
    const at = await ui.focused(browser);
    assert.equal(at.dialog, '创建 API 密钥', `Tab ${i + 1} left the dialog for "${at.name}"`);
    seen.add(at.name);
  }
  assert.ok(seen.has('创建') && seen.has('关闭') && seen.has('名称'), [...seen].join(', '));

  await press('Escape');
  await until('the dialog to close', async () => (await dialogCount()) === 0);
  assert.equal((await ui.focused(browser)).name, '创建 API 密钥');

  // Again, and this time Enter in the name field creates the key.
  const keysBefore = (await world.sim('GET', 'keys')).length;
  await press('Enter');
  await ui.waitForDialog(browser, '创建 API 密钥');
  await press('Enter');
  await ui.waitForDialog(browser, '密钥已创建');
  assert.equal((await ui.focused(browser)).dialog, '密钥已创建');
  assert.equal((await world.sim('GET', 'keys')).length, keysBefore + 1);
  await press('Escape');
  await until('the dialog to close', async () => (await dialogCount()) === 0);
  assert.equal((await ui.focused(browser)).name, '创建 API 密钥');
});

test('the tool menu and the dialog it opens work from the keyboard', async () => {
  await ui.navigate(browser, '概览');
  await ui.waitForHeading(browser, '概览');
  await ui.tabTo(browser, 'Codex 命令行 更多');
  await press('Enter');
  await until('the menu item to take the focus', async () => (await ui.focused(browser)).name === '恢复备份');
  await press('Escape');
  await until('the menu to close', async () => (await browser.$$('[role="menu"]')).length === 0);
  assert.equal((await ui.focused(browser)).name, 'Codex 命令行 更多');

  await press('Enter');
  await until('the menu item to take the focus', async () => (await ui.focused(browser)).name === '恢复备份');
  await press('ArrowDown');
  await until('the next item to take the focus', async () => (await ui.focused(browser)).name === '卸载');
  await press('Enter');
  await ui.waitForDialog(browser, '卸载 Codex 命令行');
  // A destructive dialog starts on "取消", so a stray Enter uninstalls nothing.
  assert.deepEqual(await ui.focused(browser), { name: '取消', tag: 'BUTTON', dialog: '卸载 Codex 命令行' });
  await press('Escape');
  await until('the dialog to close', async () => (await dialogCount()) === 0);
  assert.equal((await ui.focused(browser)).name, 'Codex 命令行 更多');
});

test('a failing configure is told inside the dialog, where the keyboard and a screen reader are', async () => {
  // A configuration file that cannot be read is refused and left as it is.
  const config = path.join(world.home, '.codex', 'config.toml');
  await mkdir(path.dirname(config), { recursive: true });
  await writeFile(config, 'model = [\n');

  await ui.navigate(browser, '概览');
  await ui.waitForHeading(browser, '概览');
  await ui.tabTo(browser, '配置');
  await press('Enter');
  const dialog = ui.dialogPath('配置 Codex 命令行');
  await ui.waitForDialog(browser, '配置 Codex 命令行');
  // The key whose group serves the Codex models; choosing an option is the engine's own drop-down.
  await (await ui.field(browser, '账户密钥', dialog)).selectByVisibleText('Codex');
  await ui.tabTo(browser, '测试连接');
  await press('Enter');
  await ui.waitForText(browser, '.test-success', /./);
  await ui.tabTo(browser, '默认模型');
  await browser.keys(['Control', 'a']);
  await browser.keys([...'gpt-5-codex']);
  await ui.tabTo(browser, '确认修改上述设置并保存密钥');
  await press('Space');
  await ui.tabTo(browser, '写入配置');
  await press('Enter');

  const told = await until('the failure inside the dialog', () =>
    browser.execute(() => {
      const alert = document.querySelector('[role="dialog"] [role="alert"]');
      if (!alert) return undefined;
      return {
        text: alert.textContent.trim(),
        dialog: alert.closest('[role="dialog"]').querySelector('h2').textContent.trim(),
        // Inert or hidden content is not in the accessibility tree.
        reachable: !alert.closest('[inert], [aria-hidden="true"]') && alert.getClientRects().length > 0,
        banner: document.querySelector('.banner') !== null,
      };
    }),
  );
  const { text, ...where } = told;
  assert.match(text, /^现有 TOML 配置无法解析，未进行覆盖：/);
  assert.deepEqual(where, { dialog: '配置 Codex 命令行', reachable: true, banner: false });
  const alert = await browser.$('[role="dialog"] [role="alert"]');
  assert.equal(await alert.isDisplayed({ withinViewport: true }), true);
  // The engine's own accessibility tree names it an alert.
  assert.equal(await alert.getComputedRole(), 'alert');
  // The keyboard is back on the button, ready to try again.
  assert.deepEqual(await ui.focused(browser), { name: '写入配置', tag: 'BUTTON', dialog: '配置 Codex 命令行' });
  assert.equal(await readFile(config, 'utf8'), 'model = [\n');

  await press('Escape');
  await until('the dialog to close', async () => (await dialogCount()) === 0);
  assert.equal((await ui.focused(browser)).name, '配置');
});

// What a window of the given size shows: figures and key-table cells whose text does not fit, and
// the sizes of the key table's icon buttons.
async function layout() {
  return browser.execute(() => {
    const cut = (element) => element.scrollWidth > element.clientWidth + 1;
    return {
      figures: [...document.querySelectorAll('.stat-value')].filter(cut).map((e) => e.textContent),
      table: document.querySelector('.table-scroll') ? cut(document.querySelector('.table-scroll')) : false,
      cells: [...document.querySelectorAll('.key-table td, .key-table th, .key-table code')].filter(cut).map((e) => e.textContent),
      buttons: [...document.querySelectorAll('.key-table .icon-button')].map((b) => {
        const box = b.getBoundingClientRect();
        return [Math.round(box.width), Math.round(box.height)];
      }),
      groups: [...document.querySelectorAll('.key-table select')].map((s) => ({
        text: s.selectedOptions[0]?.textContent,
        title: s.title,
      })),
    };
  });
}

for (const [width, height] of [
  [1180, 760],
  [920, 640],
]) {
  test(`at ${width}×${height} the figures and the key table are whole`, async () => {
    assert.deepEqual(await ui.resizeViewport(browser, width, height), [width, height]);
    await ui.navigate(browser, '概览');
    await ui.waitForFigure(browser, '账户余额', 'US$128.50');
    assert.deepEqual((await layout()).figures, []);

    await ui.navigate(browser, 'API 密钥');
    await until('the key rows', async () => (await layout()).buttons.length > 0);
    const shown = await layout();
    assert.equal(shown.table, false, 'the key table needs no sideways scrolling');
    assert.deepEqual(shown.cells, []);
    for (const size of shown.buttons) assert.deepEqual(size, [36, 36]);
    // A group name too long for its drop-down is on hover in full.
    for (const group of shown.groups) assert.equal(group.title, group.text);
  });
}
