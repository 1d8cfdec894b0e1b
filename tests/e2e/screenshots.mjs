// Pictures of the real app (WebKitGTK with the fonts of this system, driven by WebKitWebDriver)
// against the relay simulator: every page and dialog, in both themes, at the default window size
// (1180×760) and at the minimum (920×640). Text that the page had to cut off is listed as it goes.
//
//   cmake --build build/dev --target e2e-screenshots      (pictures land in tests/e2e/screenshots/)
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import * as ui from './support/ui.mjs';
import { World, sleep, until } from './support/world.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.KELVOR_E2E_SCREENSHOTS ?? path.join(here, 'screenshots');
const SIZES = [
  { name: 'default', width: 1180, height: 760 },
  { name: 'minimum', width: 920, height: 640 },
];
const THEMES = ['light', 'dark'];

// Elements whose text does not fit: cut with an ellipsis or clipped by their box.
async function cutTexts(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('body *')]
      .filter((element) => {
        if (element.closest('[inert]') || element.children.length > 0 || !element.textContent.trim()) return false;
        const style = getComputedStyle(element);
        const clips = style.overflow !== 'visible' || style.textOverflow === 'ellipsis';
        return clips && element.scrollWidth > element.clientWidth + 1;
      })
      .map((element) => element.textContent.trim()),
  );
}

async function escape(browser) {
  await browser.keys(['Escape']);
  await until('the dialog to close', async () => (await browser.$$('[role="dialog"]')).length === 0);
}

async function setTheme(browser, theme) {
  await ui.navigate(browser, '设置');
  await ui.click(browser, theme === 'dark' ? '深色主题' : '浅色主题');
  await ui.waitForTheme(browser, theme);
}

const codexRow = ui.toolRowPath('Codex 命令行');

// Each scene prepares what it shows and undoes it afterwards, starting from the overview.
const SCENES = [
  {
    name: 'overview',
    show: (b) => until('the account figures', async () => (await ui.figures(b))['账户余额']?.startsWith('US$')),
  },
  {
    name: 'tool-menu',
    show: async (b) => {
      await ui.click(b, 'Codex 命令行 更多');
      await (await b.$('[role="menuitem"]')).waitForDisplayed();
    },
    hide: (b) => b.keys(['Escape']),
  },
  {
    name: 'uninstall-dialog',
    show: async (b) => {
      await ui.click(b, 'Codex 命令行 更多');
      await (await b.$('[role="menuitem"]')).click();
      await ui.waitForDialog(b, '卸载 Codex 命令行');
    },
    hide: escape,
  },
  {
    name: 'configure-dialog',
    show: async (b) => {
      await ui.click(b, '配置', codexRow);
      await ui.waitForDialog(b, '配置 Codex 命令行');
    },
    hide: escape,
  },
  {
    name: 'checkup',
    show: async (b) => {
      await ui.click(b, '体检');
      await until('the check-up', async () => (await b.$$('[data-testid="tool-setup"]')).length > 0);
    },
  },
  {
    name: 'configure-all-dialog',
    show: async (b) => {
      await ui.click(b, '一键配置');
      await ui.waitForDialog(b, '一键配置');
    },
    hide: escape,
  },
  {
    name: 'launch-dialog',
    show: async (b) => {
      await ui.click(b, '启动', codexRow);
      await ui.waitForDialog(b, '启动 Codex 命令行');
    },
    hide: escape,
  },
  {
    name: 'keys',
    show: async (b) => {
      await ui.navigate(b, 'API 密钥');
      await until('the key rows', async () => (await b.$$('.key-table tbody tr')).length > 0);
    },
  },
  {
    name: 'create-key-dialog',
    show: async (b) => {
      await ui.navigate(b, 'API 密钥');
      await ui.click(b, '创建 API 密钥', '//div[contains(@class,"section-actions")]');
      await ui.waitForDialog(b, '创建 API 密钥');
    },
    hide: escape,
  },
  {
    name: 'key-created-dialog',
    show: async (b) => {
      await ui.navigate(b, 'API 密钥');
      await ui.click(b, '创建 API 密钥', '//div[contains(@class,"section-actions")]');
      await ui.waitForDialog(b, '创建 API 密钥');
      await b.keys(['Enter']);
      await ui.waitForDialog(b, '密钥已创建');
    },
    hide: escape,
  },
  {
    name: 'settings',
    show: async (b) => {
      await ui.navigate(b, '设置');
      await ui.waitForHeading(b, '设置');
    },
  },
];

async function shoot(browser, name, problems) {
  await sleep(300);
  // The window as the display shows it (WebKitWebDriver's own screenshot stalls under Xvfb); there
  // is no window manager, so the window is all there is at its place on the screen.
  const { x, y, width, height } = await browser.getWindowRect();
  await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', path.join(outDir, `${name}.png`)]);
  const cut = await cutTexts(browser);
  if (cut.length > 0) problems.push(`${name}: ${cut.join(' | ')}`);
}

async function main() {
  await mkdir(outDir, { recursive: true });
  const problems = [];
  const world = await World.create('screenshots');
  let count = 0;
  try {
    // A first start: the sign-in screen, whose theme button switches the theme.
    let browser = await world.startApp();
    await ui.waitForHeading(browser, '登录 KELVOR 工具箱');
    for (const theme of THEMES) {
      if ((await ui.theme(browser)).attribute !== theme) await ui.click(browser, '切换主题');
      await ui.waitForTheme(browser, theme);
      for (const size of SIZES) {
        await ui.resizeViewport(browser, size.width, size.height);
        await shoot(browser, `sign-in-${theme}-${size.name}`, problems);
        count += 1;
      }
    }

    await world.signInWithToken();
    browser = await world.restartApp();
    await ui.waitForHeading(browser, '概览');
    for (const theme of THEMES) {
      await setTheme(browser, theme);
      for (const size of SIZES) {
        await ui.resizeViewport(browser, size.width, size.height);
        for (const scene of SCENES) {
          await ui.navigate(browser, '概览');
          await ui.waitForHeading(browser, '概览');
          await scene.show(browser);
          await shoot(browser, `${scene.name}-${theme}-${size.name}`, problems);
          count += 1;
          if (scene.hide) await scene.hide(browser);
        }
      }
    }

    // The account with the largest figures, on the two pages that show figures.
    await world.signInWithToken('large');
    browser = await world.restartApp();
    await ui.waitForHeading(browser, '概览');
    for (const theme of THEMES) {
      await setTheme(browser, theme);
      for (const size of SIZES) {
        await ui.resizeViewport(browser, size.width, size.height);
        for (const scene of SCENES.filter((entry) => entry.name === 'overview' || entry.name === 'keys')) {
          await ui.navigate(browser, '概览');
          await ui.waitForHeading(browser, '概览');
          await scene.show(browser);
          await shoot(browser, `${scene.name}-large-figures-${theme}-${size.name}`, problems);
          count += 1;
        }
      }
    }
  } finally {
    await world.dispose();
  }
  console.log(`${count} screenshots of the app written to ${outDir}`);
  if (problems.length > 0) {
    console.error(`text cut off:\n${problems.join('\n')}`);
    process.exitCode = 1;
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
