// The tools' check-up: two tools configured at once with one key, that key deleted on the keys page
// (the question names both tools), the check-up finding both broken, one repaired with another key,
// the check-up finding it connected again, and a restore of the older file checked again by itself.
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

let world;
let browser;
let shared;
const CODEX = 'Codex 命令行';
const OPENCODE = 'OpenCode';
const SHARED = '两个工具共用';
const MODEL = 'gpt-5-codex';
const all = ui.dialogPath('一键配置');

before(async () => {
  world = await World.create('checkup');
  // OpenCode installed the way npm installs it, beside the Codex that is on PATH.
  const bin = path.join(world.npmPrefix, 'bin');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'opencode'), '#!/bin/sh\necho "1.4.0"\n');
  await chmod(path.join(bin, 'opencode'), 0o755);
  shared = await world.sim('POST', 'api-keys', { name: SHARED, group_id: 2 });
  await world.signInWithToken();
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
  await until('both tools installed', async () => (await ui.toolRow(browser, OPENCODE))?.installed);
});

after(async () => {
  await world?.dispose();
});

// The check-up's line of each tool row, by tool name.
async function setupLines() {
  return browser.execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.tool-row')].map((row) => [
        row.querySelector('.tool-text strong').textContent.trim(),
        row.querySelector('[data-testid="tool-setup"]')?.textContent.trim() ?? null,
      ]),
    ),
  );
}

async function runCheckup() {
  const checkup = await ui.button(browser, '体检');
  await checkup.waitForEnabled();
  await checkup.click();
  // The button is disabled while the check runs, and the rows are filled when it ends.
  await until('the check-up to end', async () => (await checkup.isEnabled()) && (await setupLines())[CODEX] !== null);
  return setupLines();
}

test('"一键配置" writes both installed tools with one key and shows each result', async () => {
  await ui.click(browser, '一键配置');
  await ui.waitForDialog(browser, '一键配置');
  const chosen = await browser.execute((xpath) => {
    const dialog = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return [...dialog.querySelectorAll('.tool-choice input[type="checkbox"]')].map((box) => [
      box.parentElement.textContent.trim(),
      box.checked,
    ]);
  }, all);
  assert.deepEqual(chosen, [
    [CODEX, true],
    [OPENCODE, true],
  ]);

  await (await ui.field(browser, '账户密钥', all)).selectByVisibleText(SHARED);
  for (const name of [CODEX, OPENCODE]) {
    await (await browser.$(`${all}//input[@aria-label="${name} 默认模型"]`)).setValue(MODEL);
  }
  await ui.click(browser, '测试连接', all);
  await ui.waitForText(browser, '.test-success', 'KELVOR 连接与密钥验证成功');
  await (await browser.$(`${all}//label[contains(., "确认修改上述设置并保存密钥")]/input`)).click();
  await ui.click(browser, '全部写入', all);

  await ui.waitForText(browser, '[role="dialog"] [role="status"]', '已配置 2 个工具');
  const codexFile = path.join(world.home, '.codex', 'config.toml');
  const opencodeFile = path.join(world.home, '.config', 'opencode', 'opencode.json');
  const results = await browser.execute(() =>
    [...document.querySelectorAll('[data-testid="configure-results"] li')].map((item) => item.textContent),
  );
  assert.equal(results.length, 2);
  assert.ok(results[0].includes(codexFile), results[0]);
  assert.ok(results[1].includes(opencodeFile), results[1]);
  for (const file of [codexFile, opencodeFile]) {
    assert.ok((await readFile(file, 'utf8')).includes(shared.key), `${file} holds the key`);
  }
  await ui.click(browser, '完成', all);
  await ui.waitForDialogGone(browser, '一键配置');
});

test('deleting the key asks naming both tools; the check-up then finds both without a key', async () => {
  await ui.navigate(browser, 'API 密钥');
  await ui.waitForHeading(browser, 'API 密钥');
  await ui.click(browser, '删除密钥', `//tr[.//strong[normalize-space()="${SHARED}"]]`);
  const question = await ui.answerConfirm(browser, true);
  assert.equal(
    question,
    `${CODEX}、${OPENCODE} 正在使用此密钥，删除后它们将无法连接。确定删除密钥“${SHARED}”？该操作不可撤销。`,
  );
  await until('the relay to forget the key', async () =>
    (await world.sim('GET', 'keys')).every((key) => key.name !== SHARED),
  );

  await ui.navigate(browser, '概览');
  await ui.waitForHeading(browser, '概览');
  const lines = await runCheckup();
  assert.equal(lines[CODEX], '密钥已删除或不属于此账户');
  assert.equal(lines[OPENCODE], '密钥已删除或不属于此账户');
});

test('"修复" configures the tool with a working key and its model, and the check-up finds it connected', async () => {
  const codexKey = (await world.sim('GET', 'keys')).find((key) => key.name === 'Codex');
  const configure = ui.dialogPath(`配置 ${CODEX}`);
  await ui.click(browser, '修复', ui.toolRowPath(CODEX));
  await ui.waitForDialog(browser, `配置 ${CODEX}`);
  assert.equal(await (await ui.field(browser, 'API Key', configure)).getValue(), codexKey.key);
  assert.equal(await (await ui.field(browser, '默认模型', configure)).getValue(), MODEL);

  await ui.click(browser, '测试连接', configure);
  await ui.waitForText(browser, '.test-success', 'KELVOR 连接与密钥验证成功');
  await (await browser.$(`${configure}//label[contains(., "确认修改上述设置并保存密钥")]/input`)).click();
  await ui.click(browser, '写入配置', configure);
  await ui.waitForDialogGone(browser, `配置 ${CODEX}`);

  const lines = await runCheckup();
  assert.equal(lines[CODEX], `已连接 · Codex · ${MODEL}`);
  assert.equal(lines[OPENCODE], '密钥已删除或不属于此账户');
});

test('restoring the backup of Codex takes the check-up again, and its row tells what the file holds now', async () => {
  // The backup is the file "一键配置" wrote, with the key that was deleted since.
  const dialog = ui.dialogPath(`恢复备份 ${CODEX}`);
  await ui.click(browser, `${CODEX} 更多`, ui.toolRowPath(CODEX));
  await (await browser.$('//button[@role="menuitem"][normalize-space()="恢复备份"]')).click();
  await ui.waitForDialog(browser, `恢复备份 ${CODEX}`);
  await until('the preview', async () => (await browser.$$(`${dialog}//*[@data-testid="backup-preview"]`)).length > 0);
  await (await browser.$('[data-testid="restore-backup"]')).click();
  await (await browser.$('[data-testid="confirm-restore"]')).click();
  await ui.waitForDialogGone(browser, `恢复备份 ${CODEX}`);

  // No press of "体检": the row is taken again by itself.
  await until('the row to be checked again', async () => (await setupLines())[CODEX] === '密钥已删除或不属于此账户');
  assert.match(await ui.pageText(browser), /上次检查：\d\d:\d\d/);
});
