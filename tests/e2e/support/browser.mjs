// The stand-in web browser: the user's handler of http and https links in a journey's home.
// Usage: browser.mjs <scratch folder> <url>
//
// It loads the page, and when the page is the relay's authorize page it follows the link the plan
// names ("approve" for "授权", "deny" for "拒绝"). A plexuna: link is handed to the desktop the way
// a browser does, through the user's registered handler (gio open), which starts kelvor-toolbox with
// the URL. Every visit is appended to browser-log.jsonl in the scratch folder.
import { execFile } from 'node:child_process';
import { appendFile, readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const [scratch, url] = process.argv.slice(2);

async function log(entry) {
  await appendFile(path.join(scratch, 'browser-log.jsonl'), `${JSON.stringify(entry)}\n`);
}

function decodeEntities(text) {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&#x27;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// The href and text of the <a> element with the given id.
function link(html, id) {
  for (const match of html.matchAll(/<a\b([^>]*)>([\s\S]*?)<\/a>/gi)) {
    const attributes = match[1];
    if (!new RegExp(`\\bid\\s*=\\s*["']${id}["']`).test(attributes)) continue;
    const href = /\bhref\s*=\s*"([^"]*)"|\bhref\s*=\s*'([^']*)'/.exec(attributes);
    if (!href) return undefined;
    return { href: decodeEntities(href[1] ?? href[2]), text: match[2].replace(/<[^>]*>/g, '').trim() };
  }
  return undefined;
}

async function main() {
  const plan = JSON.parse(await readFile(path.join(scratch, 'browser-plan.json'), 'utf8'));
  const answer = await fetch(url, { redirect: 'manual' });
  const html = await answer.text();
  const entry = { url, status: answer.status };
  const chosen = answer.ok ? link(html, plan.choice) : undefined;
  if (chosen) {
    entry.followed = chosen;
    await run('gio', ['open', chosen.href]);
  }
  await log(entry);
}

main().catch(async (error) => {
  await log({ url, error: String(error) });
  process.exit(1);
});
