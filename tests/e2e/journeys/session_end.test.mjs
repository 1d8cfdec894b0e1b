// A session the relay stops taking while the app is open: the app renews it once, and when that
// fails too it leaves the old figures for a screen that offers to sign in again.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World } from '../support/world.mjs';

let world;
let browser;
let tokens;

before(async () => {
  world = await World.create('session_end');
  tokens = await world.signInWithToken();
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, 'API 密钥', '2');
});

after(async () => {
  await world?.dispose();
});

test('an expired token ends on "登录已失效" with "重新登录", and the session is cleared', async () => {
  await world.sim('POST', 'expire-access-token', { access_token: tokens.access_token });
  const before = (await world.requests('/api/v1/auth/me')).length;
  await ui.click(browser, '刷新');
  await ui.waitForHeading(browser, '登录已失效');
  assert.match(await ui.pageText(browser), /（HTTP 401）/);
  // The one renewal asked who is signed in; without a refresh token the session was then cleared.
  assert.ok((await world.requests('/api/v1/auth/me')).length > before);
  assert.equal(await world.storedSession(), undefined);

  await ui.click(browser, '重新登录');
  await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
  await ui.button(browser, '浏览器快捷登录');
});
