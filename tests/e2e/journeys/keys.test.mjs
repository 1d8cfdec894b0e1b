// Managing the account's API keys, checked against what the relay then holds; and a relay failure
// as the user meets it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, sleep, until } from '../support/world.mjs';

let world;
let browser;
const NAME = '端到端 密钥';
const row = `//tr[.//strong[normalize-space()="${NAME}"]]`;

before(async () => {
  world = await World.create('keys');
  await world.signInWithToken();
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
  await ui.waitForFigure(browser, 'API 密钥', '2');
});

after(async () => {
  await world?.dispose();
});

async function simKey() {
  return (await world.sim('GET', 'keys')).find((key) => key.name === NAME);
}

async function keyNames() {
  return browser.execute(() => [...document.querySelectorAll('.key-table .key-name')].map((n) => n.textContent.trim()));
}

test('creating a key shows it once, copies it, and lists it masked; the overview count follows', async () => {
  await ui.navigate(browser, 'API 密钥');
  await ui.waitForHeading(browser, 'API 密钥');
  await until('the two keys of the account', async () => (await keyNames()).length === 2);

  await ui.click(browser, '创建 API 密钥', '//div[contains(@class,"section-actions")]');
  const create = ui.dialogPath('创建 API 密钥');
  await ui.waitForDialog(browser, '创建 API 密钥');
  assert.equal(await (await ui.field(browser, '名称', create)).getValue(), 'KELVOR 工具箱');
  await (await ui.field(browser, '名称', create)).setValue(NAME);
  await (await ui.field(browser, '分组', create)).selectByVisibleText('OpenAI 标准');
  await (await ui.field(browser, '额度上限（USD，可选）', create)).setValue('5');
  await ui.click(browser, '创建', create);

  const shown = ui.dialogPath('密钥已创建');
  await ui.waitForDialog(browser, '密钥已创建');
  const reveal = await browser.$(`${shown}//*[@aria-label="新建的 API 密钥"]`);
  const secret = await reveal.getText();
  // The key is shown whole: wrapped inside its box, nothing scrolled out of sight.
  const cut = await browser.execute((element) => element.scrollWidth > element.clientWidth, reveal);
  assert.equal(cut, false);
  const stored = await until('the relay to hold the new key', simKey);
  assert.equal(secret, stored.key);
  assert.equal(stored.group_id, 2);
  assert.equal(stored.quota, 5);

  await ui.click(browser, '复制密钥', `${shown}//div[contains(@class,"dialog-actions")]`);
  await ui.button(browser, '已复制', shown);
  assert.equal(await ui.pasted(browser), secret);

  await ui.click(browser, '关闭', `${shown}//div[contains(@class,"dialog-actions")]`);
  await ui.waitForDialogGone(browser, '密钥已创建');
  await until('the new key in the table', async () => (await keyNames()).includes(NAME));
  const cells = await browser.execute((xpath) => {
    const tr = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return {
      masked: tr.querySelector('.key-cell').textContent.trim(),
      group: tr.querySelector('select').selectedOptions[0].textContent,
      texts: [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()),
    };
  }, row);
  assert.equal(cells.masked, `${secret.slice(0, 5)}••••••••${secret.slice(-4)}`);
  assert.ok(!(await ui.pageText(browser)).includes(secret), 'the full key is shown only once');
  assert.equal(cells.group, 'OpenAI 标准');
  assert.ok(cells.texts.includes('US$5.00'), cells.texts.join(' | '));
  assert.ok(cells.texts.includes('使用中'));

  await ui.navigate(browser, '概览');
  await ui.waitForFigure(browser, 'API 密钥', '3');
});

test('switching the status and the group changes the key at the relay, the group only on a choice', async () => {
  await ui.navigate(browser, 'API 密钥');
  await ui.click(browser, '使用中', row);
  await ui.button(browser, '已停用', row);
  await until('the key to be inactive', async () => (await simKey()).status === 'inactive');

  await (await browser.$(`${row}//select[@aria-label="切换${NAME}分组"]`)).selectByVisibleText('Grok 体验');
  await until('the key to move to the Grok group', async () => (await simKey()).group_id === 3);
  const [update] = (await world.requests(`/api/v1/keys/${(await simKey()).id}`)).filter((r) => r.method === 'PUT').slice(-1);
  assert.deepEqual(JSON.parse(update.body), { group_id: 3 });

  // An arrow key on the closed drop-down only steps to another option: nothing is sent, and Escape
  // puts the key's group back. Enter after the step is the choice.
  // The drop-down is made anew after each choice, so it is looked up each time.
  const shownGroup = () =>
    browser.execute(
      (xpath) =>
        document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value,
      `${row}//select[@aria-label="切换${NAME}分组"]`,
    );
  const puts = async () =>
    (await world.requests(`/api/v1/keys/${(await simKey()).id}`)).filter((r) => r.method === 'PUT').length;
  const sent = await puts();
  await until('the drop-down to show the moved key', async () => (await shownGroup()) === '3');
  await browser.execute((element) => element.focus(), await browser.$(`${row}//select[@aria-label="切换${NAME}分组"]`));
  await browser.keys(['ArrowUp']);
  await until('the step to show', async () => (await shownGroup()) !== '3');
  await until('the hint to confirm', async () => (await ui.pageText(browser)).includes('按 Enter 确认，Esc 取消'));
  await sleep(500);
  assert.equal(await puts(), sent);
  assert.equal((await simKey()).group_id, 3);
  await browser.keys(['Escape']);
  await until('the group to be put back', async () => (await shownGroup()) === '3');
  assert.equal((await ui.focused(browser)).tag, 'SELECT');
  await browser.keys(['ArrowUp']);
  await until('the step to show again', async () => (await shownGroup()) !== '3');
  const stepped = Number(await shownGroup());
  await browser.keys(['Enter']);
  await until('the key to move on Enter', async () => (await simKey()).group_id === stepped);
  assert.equal(await puts(), sent + 1);

  await ui.click(browser, '已停用', row);
  await until('the key to be active again', async () => (await simKey()).status === 'active');
});

test('deleting asks first; declining keeps the key, confirming removes it and the count follows', async () => {
  await ui.click(browser, '删除密钥', row);
  assert.equal(await ui.answerConfirm(browser, false), `确定删除密钥“${NAME}”？该操作不可撤销。`);
  await sleep(300);
  const id = (await simKey()).id;
  const deletes = async () => (await world.requests(`/api/v1/keys/${id}`)).filter((r) => r.method === 'DELETE');
  assert.equal((await deletes()).length, 0, 'declined: nothing is sent');
  assert.ok((await keyNames()).includes(NAME));

  await ui.click(browser, '删除密钥', row);
  await ui.answerConfirm(browser, true);
  await until('the key to leave the table', async () => !(await keyNames()).includes(NAME));
  assert.equal(await simKey(), undefined);
  assert.equal((await deletes()).length, 1);

  await ui.navigate(browser, '概览');
  await ui.waitForFigure(browser, 'API 密钥', '2');
});

test('a failing relay route shows the relay\'s own message in the dialog and changes nothing', async () => {
  await world.sim('POST', 'override', {
    method: 'POST',
    path: '/api/v1/keys',
    kind: 'json',
    status: 403,
    body: { code: 4031, message: '当前账户的密钥数量已达上限' },
    times: 1,
  });
  await ui.navigate(browser, 'API 密钥');
  await ui.click(browser, '创建 API 密钥', '//div[contains(@class,"section-actions")]');
  const create = ui.dialogPath('创建 API 密钥');
  await ui.waitForDialog(browser, '创建 API 密钥');
  await ui.click(browser, '创建', create);
  // The dialog stays open for another try and tells why; the banner behind it stays empty.
  await ui.waitForText(browser, '.modal .inline-error', '当前账户的密钥数量已达上限（HTTP 403）');
  await ui.waitForDialog(browser, '创建 API 密钥');
  assert.equal(await ui.bannerText(browser, 'error'), '');
  assert.equal((await world.sim('GET', 'keys')).length, 2);

  // The next try goes through.
  await ui.click(browser, '创建', create);
  await ui.waitForDialog(browser, '密钥已创建');
  assert.equal(await ui.bannerText(browser, 'error'), '');
  assert.equal((await world.sim('GET', 'keys')).length, 3);
});

test('a double click on "创建" creates exactly one key', async () => {
  const before = (await world.sim('GET', 'keys')).length;
  const posts = async () => (await world.requests('/api/v1/keys')).filter((r) => r.method === 'POST').length;
  const sent = await posts();
  // The key shown by the test before is still open; the page behind it takes no clicks until it closes.
  await browser.keys(['Escape']);
  await until('no dialog', async () => (await browser.$$('[role="dialog"]')).length === 0);
  await ui.navigate(browser, 'API 密钥');
  await ui.click(browser, '创建 API 密钥', '//div[contains(@class,"section-actions")]');
  const create = ui.dialogPath('创建 API 密钥');
  await ui.waitForDialog(browser, '创建 API 密钥');
  await (await ui.field(browser, '名称', create)).setValue('双击创建');
  await (await ui.button(browser, '创建', create)).doubleClick();

  await ui.waitForDialog(browser, '密钥已创建');
  // Give a second request every chance to arrive before counting.
  await sleep(1000);
  assert.equal(await posts(), sent + 1);
  const keys = await world.sim('GET', 'keys');
  assert.equal(keys.length, before + 1);
  assert.equal(keys.filter((key) => key.name === '双击创建').length, 1);
  await ui.click(browser, '关闭', `${ui.dialogPath('密钥已创建')}//div[contains(@class,"dialog-actions")]`);
});
