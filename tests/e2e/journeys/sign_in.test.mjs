// Signing in through the browser, staying signed in across restarts, signing out, and the theme.
// The tests run in order and build on each other, as one user's day does.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

let world;
let browser;
// The simulator's account: its balance, two keys, today's cost over both platforms, all requests.
const DEMO_FIGURES = { 账户余额: 'US$128.50', 'API 密钥': '2', 今日消费: 'US$2.43', 请求数: '18,234' };

before(async () => {
  world = await World.create('sign-in');
  browser = await world.startApp();
});

after(async () => {
  await world?.dispose();
});

test('a first start shows the sign-in screen and stores nothing', async () => {
  await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
  const text = await ui.pageText(browser);
  assert.match(text, /账户、密钥与 AI 工具统一管理/);
  assert.match(text, /Token 仅保存到系统凭据库/);
  assert.equal(await world.storedSession(), undefined);
});

test('"拒绝" on the authorize page ends the sign-in saying it was refused, with the relay\'s code', async () => {
  await world.planBrowser('deny');
  await ui.click(browser, '浏览器快捷登录');
  await ui.waitForText(
    browser,
    '.sign-in-panel [role=alert]',
    '已在浏览器中拒绝授权，未登录；如需登录请重新开始（access_denied）',
  );
  // The screen is idle again and nothing was stored.
  await ui.button(browser, '浏览器快捷登录');
  assert.equal(await world.storedSession(), undefined);
  const [visit] = await world.browserVisits();
  assert.equal(visit.followed.text, '拒绝');
  assert.equal((await world.requests('/api/v1/auth/desktop/token')).length, 0);
});

test('"授权" signs in through the deep link and lands on the overview with the account figures', async () => {
  await world.planBrowser('approve');
  await ui.click(browser, '浏览器快捷登录');
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, '账户余额', 'US$128.50');
  assert.deepEqual(await ui.figures(browser), DEMO_FIGURES);
  assert.deepEqual(await ui.account(browser), { name: '演示用户', line: 'demo@kelvor.test' });

  // The browser was sent to the authorize page of the relay, followed "授权", and the system
  // handed the callback to this running app through a second start.
  const visits = await world.browserVisits();
  const approved = visits.at(-1);
  const authorize = new URL(approved.url);
  assert.equal(`${authorize.origin}${authorize.pathname}`, `${world.origin}/oauth/authorize`);
  assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256');
  assert.equal(approved.followed.text, '授权');
  assert.match(approved.followed.href, /^plexuna:\/\/oauth\/callback\?code=/);
  const trace = await world.traceLines();
  assert.ok(trace.includes('second start'), trace.join('\n'));
  assert.ok(trace.includes(`deep-link ${approved.followed.href}`), trace.join('\n'));

  // The session is in the credential store, and it is the one the relay handed out.
  const stored = await world.storedSession();
  assert.match(stored.access_token, /\S/);
  const [exchange] = await world.requests('/api/v1/auth/desktop/token');
  assert.ok(exchange, 'the code was exchanged');
  const profileCalls = await world.requests('/api/v1/user/profile');
  assert.ok(profileCalls.some((call) => call.headers.authorization === `Bearer ${stored.access_token}`));
});

test('a restart restores the session without signing in again', async () => {
  const visitsBefore = (await world.browserVisits()).length;
  await world.sim('POST', 'clear-requests');
  browser = await world.restartApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, '账户余额', 'US$128.50');
  assert.deepEqual(await ui.figures(browser), DEMO_FIGURES);
  assert.equal((await world.browserVisits()).length, visitsBefore, 'no browser sign-in');
  assert.equal((await world.requests('/api/v1/auth/refresh')).length, 0);
});

test('an expired access token is refreshed once at start, and the new session is stored', async () => {
  const old = await world.storedSession();
  await world.sim('POST', 'expire-access-token', { access_token: old.access_token });
  await world.sim('POST', 'clear-requests');
  browser = await world.restartApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, '账户余额', 'US$128.50');
  assert.equal((await world.requests('/api/v1/auth/refresh')).length, 1);
  const renewed = await world.storedSession();
  assert.notEqual(renewed.access_token, old.access_token);
  assert.ok(renewed.refresh_token);
  assert.notEqual(renewed.refresh_token, old.refresh_token, 'the relay rotates the refresh token');
});

test('the theme chosen in settings survives sign-out and a restart', async () => {
  await ui.navigate(browser, '设置');
  await ui.waitForHeading(browser, '设置');
  assert.deepEqual(await ui.theme(browser), { attribute: 'light', stored: 'light' });
  await ui.click(browser, '深色主题');
  await ui.waitForTheme(browser, 'dark');

  await ui.click(browser, '退出登录');
  await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
  await until('the session to leave the credential store', async () => (await world.storedSession()) === undefined);

  browser = await world.restartApp();
  await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
  await ui.waitForTheme(browser, 'dark');
  // The sign-in screen's own switch turns it back.
  await ui.click(browser, '切换主题');
  await ui.waitForTheme(browser, 'light');
});
