// A sign-in callback that any web page could open, with no usable state, while a browser sign-in
// waits: the sign-in screen shows the failure and the next start is not refused.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

const run = promisify(execFile);
let world;
let browser;

before(async () => {
  world = await World.create('stray-callback');
  browser = await world.startApp();
  await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
});

after(async () => {
  await world?.dispose();
});

test('after a stray callback fails, a new browser sign-in starts', async () => {
  // The stand-in browser opens the authorize page but follows no link: the sign-in stays pending.
  await world.planBrowser('none');
  await ui.click(browser, '浏览器快捷登录');
  await until('the authorize page to be visited', async () => (await world.browserVisits()).length === 1);

  await run('gio', ['open', 'plexuna://oauth/callback?code=stray'], { env: world.env });
  await ui.waitForText(browser, '.sign-in-panel [role=alert]', '登录回调 state 无效，已拒绝本次登录');

  await ui.click(browser, '浏览器快捷登录');
  await until('a second visit of the authorize page', async () => (await world.browserVisits()).length === 2);
  await ui.button(browser, '等待浏览器授权');
  const alerts = await browser.execute(() => [...document.querySelectorAll('[role=alert]')].map((a) => a.textContent));
  assert.deepEqual(alerts, []);
});
