// The local AI tools: a stand-in Codex on PATH is detected, configured against the relay with one of
// the account's keys and launched in a terminal; other tools are installed and removed through a
// stand-in npm.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as ui from '../support/ui.mjs';
import { World, until } from '../support/world.mjs';

let world;
let browser;
const CODEX = 'Codex 命令行';
const codexRow = ui.toolRowPath(CODEX);
const configure = ui.dialogPath(`配置 ${CODEX}`);

before(async () => {
  world = await World.create('tools');
  await world.signInWithToken();
  browser = await world.startApp();
  await ui.waitForHeading(browser, '概览');
});

after(async () => {
  await world?.dispose();
});

async function backups() {
  const found = [];
  const walk = async (dir) => {
    for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (/^config\.toml\..*\.bak$/.test(entry.name)) found.push(full);
    }
  };
  await walk(world.env.XDG_DATA_HOME);
  return found;
}

async function configureCodex(keyName, model) {
  await ui.click(browser, '配置', codexRow);
  await ui.waitForDialog(browser, `配置 ${CODEX}`);
  await (await ui.field(browser, '账户密钥', configure)).selectByVisibleText(keyName);
  await ui.click(browser, '测试连接', configure);
  const message = await ui.waitForText(browser, '.test-success', /，请选择此 Key 可用的模型$/);
  // Until a model this key may use is chosen, nothing can be written.
  assert.equal(await (await ui.button(browser, '写入配置', configure)).isEnabled(), false);
  const offered = await browser.execute(
    () => [...document.querySelectorAll('.modal datalist option')].map((option) => option.value),
  );
  assert.ok(offered.includes(model), `${model} is offered: ${offered.join(', ')}`);
  await (await ui.field(browser, '默认模型', configure)).setValue(model);
  await ui.waitForText(browser, '.test-success', message.replace('，请选择此 Key 可用的模型', ''));
  await (await browser.$(`${configure}//label[contains(., "确认修改上述设置并保存密钥")]/input`)).click();
  await ui.click(browser, '写入配置', configure);
}

test('the tool list shows the Codex on PATH with its version, and tools that are not installed', async () => {
  const codex = await until('the tool list', () => ui.toolRow(browser, CODEX));
  assert.deepEqual(codex, { name: CODEX, state: 'codex-cli 0.41.2', installed: true, actions: ['启动', '配置'] });
  assert.deepEqual(await ui.toolRow(browser, 'OpenCode'), {
    name: 'OpenCode', state: '未安装', installed: false, actions: ['安装'],
  });
});

test('configuring Codex with a saved key writes the key and the chosen model, and backs up on the next save', async () => {
  const keys = await world.sim('GET', 'keys');
  const codexKey = keys.find((key) => key.name === 'Codex');
  await configureCodex('Codex', 'gpt-5-codex');
  const target = path.join(world.home, '.codex', 'config.toml');
  await ui.waitForBanner(browser, 'success', `KELVOR 配置已写入：${target}`);
  await ui.waitForDialogGone(browser, `配置 ${CODEX}`);

  // The connection test asked the relay's model list with that key.
  const [modelsCall] = await world.requests('/v1/models');
  assert.equal(modelsCall.headers.authorization, `Bearer ${codexKey.key}`);

  const written = await readFile(target, 'utf8');
  assert.match(written, /^model = "gpt-5-codex"$/m);
  assert.match(written, /^model_provider = "kelvor"$/m);
  assert.ok(written.includes(codexKey.key), 'the key is in the file');
  assert.ok(written.includes(`${world.origin}/v1`), 'the gateway address is in the file');
  assert.equal((await stat(target)).mode & 0o077, 0, 'a file holding a key is readable by its owner only');
  assert.deepEqual(await backups(), [], 'a new file has nothing to back up');

  await ui.closeBanner(browser, 'success');
  await configureCodex('Codex', 'gpt-5-mini');
  await ui.waitForBanner(browser, 'success', `KELVOR 配置已写入：${target}`);
  assert.match(await readFile(target, 'utf8'), /^model = "gpt-5-mini"$/m);
  const saved = await backups();
  assert.equal(saved.length, 1, saved.join('\n'));
  assert.equal(await readFile(saved[0], 'utf8'), written, 'the backup holds the previous file');
});

test('restoring a backup from the tool menu shows the change with the key masked and puts the file back', async () => {
  const target = path.join(world.home, '.codex', 'config.toml');
  const [saved] = await backups();
  const backupText = await readFile(saved, 'utf8');
  const changed = await readFile(target, 'utf8');
  const codexKey = (await world.sim('GET', 'keys')).find((key) => key.name === 'Codex');
  const dialog = ui.dialogPath(`恢复备份 ${CODEX}`);

  await ui.closeBanner(browser, 'success');
  await ui.click(browser, `${CODEX} 更多`, codexRow);
  await (await browser.$('//button[@role="menuitem"][normalize-space()="恢复备份"]')).click();
  await ui.waitForDialog(browser, `恢复备份 ${CODEX}`);
  const rows = await until('the backup list', async () => {
    const found = await browser.$$('[data-testid="backup-row"]');
    return found.length > 0 ? found : undefined;
  });
  assert.equal(rows.length, 1);
  assert.equal(await rows[0].getAttribute('data-path'), saved);
  assert.equal(await rows[0].getAttribute('aria-selected'), 'true');

  // The preview reads as what restoring changes: the current model goes, the backup's comes back.
  const lines = await until('the preview', async () => {
    const found = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="backup-preview"] > *')].map((line) => line.textContent),
    );
    return found.length > 0 ? found : undefined;
  });
  assert.ok(lines.includes('-model = "gpt-5-mini"'), lines.join('\n'));
  assert.ok(lines.includes('+model = "gpt-5-codex"'), lines.join('\n'));
  const preview = lines.join('\n');
  assert.ok(!preview.includes(codexKey.key), 'the key is masked in the preview');
  assert.ok(preview.includes(codexKey.key.slice(-4)), 'the key keeps its last four characters');

  await (await browser.$('[data-testid="restore-backup"]')).click();
  await (await browser.$('[data-testid="confirm-restore"]')).click();
  await ui.waitForBanner(browser, 'success', `已恢复备份：${target}`);
  await ui.waitForDialogGone(browser, `恢复备份 ${CODEX}`);
  assert.equal(await readFile(target, 'utf8'), backupText, 'the file is the backup again');
  const after = await backups();
  assert.equal(after.length, 2, after.join('\n'));
  const replaced = after.find((file) => file !== saved);
  assert.equal(await readFile(replaced, 'utf8'), changed, 'what the restore replaced is a backup now');
  assert.equal((await browser.$$(dialog)).length, 0);
});

test('launching Codex in a chosen folder with resume starts the terminal there with the resume arguments', async () => {
  const folder = path.join(world.home, 'projects', '演示 项目');
  await mkdir(folder, { recursive: true });
  const launch = ui.dialogPath(`启动 ${CODEX}`);
  await ui.click(browser, '启动', codexRow);
  await ui.waitForDialog(browser, `启动 ${CODEX}`);
  const directory = await ui.field(browser, '工作目录', launch);
  assert.equal(await directory.getValue(), world.home, 'the dialog starts in the home folder');

  // A folder that does not exist is refused inside the dialog, and nothing starts.
  await directory.setValue(path.join(world.home, 'missing'));
  await ui.click(browser, '启动', launch);
  await ui.waitForText(browser, '.modal .inline-error', '请选择存在的绝对工作目录');
  assert.equal(await world.record('terminal-run'), undefined);

  await directory.setValue(folder);
  await (await browser.$(`${launch}//label[contains(., "恢复此目录的上次会话")]/input`)).click();
  await ui.click(browser, '启动', launch);
  await ui.waitForDialogGone(browser, `启动 ${CODEX}`);

  const codexPath = path.join(world.env.PATH.split(':')[0], 'codex');
  const terminal = await until('the terminal to start', () => world.record('terminal-run'));
  assert.equal(terminal.cwd, folder);
  assert.equal(terminal.args[0], '-e');
  assert.deepEqual(terminal.args.slice(-3), [codexPath, 'resume', '--last']);
  const codex = await until('codex to run in the terminal', () => world.record('codex-run'));
  assert.deepEqual(codex, { cwd: folder, args: ['resume', '--last'] });
});

test('installing and uninstalling through npm show npm\'s answers and update the list', async () => {
  const openCode = ui.toolRowPath('OpenCode');
  // npm is held until the row has been looked at.
  const hold = path.join(world.records, 'npm-hold');
  await writeFile(hold, '');
  await ui.click(browser, '安装', openCode);
  assert.equal(await ui.answerConfirm(browser, true), '确定安装 OpenCode？安装器将运行官方 npm 包安装命令。');
  // While npm works the row says so, with the seconds so far ticking; the other rows keep their texts.
  await ui.waitForText(browser, '.tool-activity [role="status"]', '正在安装…');
  await ui.waitForText(browser, '.tool-activity [role="timer"]', /^[1-9]\d* 秒$/);
  assert.equal((await ui.toolRow(browser, CODEX)).state, 'codex-cli 0.41.2');
  await rm(hold);
  const listTop = () => browser.execute(() => document.querySelector('.tool-list').getBoundingClientRect().top);
  const before = await listTop();
  await ui.waitForBanner(browser, 'success', 'OpenCode 安装完成');
  assert.equal((await browser.$$('.tool-activity')).length, 0);
  // The message takes no room in the page: neither its coming nor its closing moves the list.
  assert.equal(await listTop(), before);
  await ui.closeBanner(browser, 'success');
  assert.equal(await listTop(), before);
  await until('OpenCode to show as installed', async () => (await ui.toolRow(browser, 'OpenCode')).installed);
  assert.equal((await ui.toolRow(browser, 'OpenCode')).state, '1.4.0');
  const npmRuns = (await readFile(path.join(world.records, 'npm-runs'), 'utf8')).split('\0');
  assert.ok(npmRuns.join(' ').includes('install --global opencode-ai'), npmRuns.join(' '));

  await ui.click(browser, 'OpenCode 更多', openCode);
  await (await browser.$('//button[@role="menuitem"][normalize-space()="卸载"]')).click();
  const uninstall = ui.dialogPath('卸载 OpenCode');
  await ui.waitForDialog(browser, '卸载 OpenCode');
  assert.match(await ui.pageText(browser), /确定卸载此工具？已有配置与备份将保留。/);
  await ui.click(browser, '卸载', `${uninstall}//div[contains(@class,"dialog-actions")]`);
  await ui.waitForBanner(browser, 'success', 'OpenCode 卸载完成，配置与备份已保留');
  await ui.waitForDialogGone(browser, '卸载 OpenCode');
  await until('OpenCode to show as not installed', async () => (await ui.toolRow(browser, 'OpenCode')).state === '未安装');

  // npm failing: its own last words reach the error banner, and the tool stays not installed.
  await ui.click(browser, '安装', ui.toolRowPath('Pi'));
  await ui.answerConfirm(browser, true);
  await ui.waitForBanner(browser, 'error', /^Pi 安装失败：[\s\S]*404 Not Found/);
  assert.equal((await ui.toolRow(browser, 'Pi')).installed, false);
});
