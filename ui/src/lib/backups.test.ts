import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { formatLocalTime, formatSize, toBackupList } from './backups';
import { lineDiff } from './lineDiff';

// Diff lines as one string each, "-", "+" or " " and the text, so the tables read like a diff.
function diff(before: string, after: string, cellLimit?: number): string[] {
  const marks = { same: ' ', removed: '-', added: '+' } as const;
  return lineDiff(before, after, cellLimit).map((line) => `${marks[line.kind]}${line.text}`);
}

describe('lineDiff', () => {
  it.each([
    ['equal texts', 'a\nb\n', 'a\nb\n', [' a', ' b']],
    ['one line changed', 'a\nkey = 1\nc\n', 'a\nkey = 2\nc\n', [' a', '-key = 1', '+key = 2', ' c']],
    ['lines added and removed apart', 'a\nb\nc\nd\n', 'a\nc\nd\ne\n', [' a', '-b', ' c', ' d', '+e']],
    ['a moved line is found once', 'x\na\nb\n', 'a\nb\nx\n', ['-x', ' a', ' b', '+x']],
    ['from nothing', '', 'a\nb', ['+a', '+b']],
    ['to nothing', 'a\n', '', ['-a']],
    ['CRLF, a byte order mark and a missing final line end read alike', '\uFEFFa\r\nb\r\n', 'a\nb', [' a', ' b']],
    ['blank lines count', 'a\n\nb\n', 'a\nb\n', [' a', '-', ' b']],
  ])('%s', (_, before, after, expected) => {
    expect(diff(before, after)).toEqual(expected);
  });

  it('never pairs a line the back end marked as changed, and marks a change the masks hide', () => {
    const lines = (changes: { before: boolean[]; after: boolean[] }) =>
      lineDiff('a\nk = "••"\nc\n', 'a\nk = "••"\nc\n', undefined, changes).map(
        (line) => `${{ same: ' ', removed: '-', added: '+' }[line.kind]}${line.text}${line.hidden ? ' (hidden)' : ''}`,
      );
    expect(lines({ before: [false, false, false], after: [false, false, false] })).toEqual([' a', ' k = "••"', ' c']);
    expect(lines({ before: [false, true, false], after: [false, true, false] })).toEqual([
      ' a',
      '-k = "••" (hidden)',
      '+k = "••" (hidden)',
      ' c',
    ]);
    // Marks that do not fit the lines: nothing is claimed to be unchanged.
    expect(lines({ before: [], after: [] }).filter((line) => line.startsWith(' '))).toEqual([]);
  });

  it('replaces a region whole once its table would exceed the bound', () => {
    expect(diff('h\na\nb\nc\nt\n', 'h\na\nX\nc\nY\nt\n', 5)).toEqual([' h', ' a', '-b', '-c', '+X', '+c', '+Y', ' t']);
    expect(diff('h\na\nb\nc\nt\n', 'h\na\nX\nc\nY\nt\n', 6)).toEqual([' h', ' a', '-b', '+X', ' c', '+Y', ' t']);
  });

  it('stays quick on two 5,000-line files that differ throughout', () => {
    const before = Array.from({ length: 5000 }, (_, i) => `line ${i}`);
    // Every tenth line differs, the first and last among them, so no common head or tail is trimmed.
    const after = before.map((text, i) => (i % 10 === 0 || i === 4999 ? `${text} changed` : text));
    const lines = lineDiff(before.join('\n'), after.join('\n'));
    expect(lines.filter((line) => line.kind === 'removed')).toHaveLength(5000);
    expect(lines.filter((line) => line.kind === 'added')).toHaveLength(5000);
    expect(lines.some((line) => line.kind === 'same')).toBe(false);
  });
});

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
    [Number.NaN, '—'],
    [-1, '—'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatLocalTime', () => {
  const zone = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'Asia/Shanghai';
  });
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['2026-12-15T13:04:05.123Z', 'Asia/Shanghai', '2026-12-15 21:04:05'],
    ['2026-12-31T20:00:00Z', 'Asia/Shanghai', '2027-01-01 04:00:00'],
    ['2026-07-01T03:09:00Z', 'America/New_York', '2026-06-30 23:09:00'],
    ['2026-01-01T00:00:00Z', 'UTC', '2026-01-01 00:00:00'],
    ['not a time', 'UTC', 'not a time'],
  ])('%s in %s reads %s', (iso, timeZone, text) => {
    process.env.TZ = timeZone;
    expect(formatLocalTime(iso)).toBe(text);
  });
});

describe('toBackupList', () => {
  it('keeps the entries that can be restored', () => {
    const entry = { toolId: 'grok', label: 'grok', target: '/h/.grok/config.toml', path: '/b/1', createdAt: '2026-01-01T00:00:00Z', size: 12 };
    expect(toBackupList([entry, { ...entry, path: '' }, { ...entry, path: null }, 'x', null])).toEqual([
      { ...entry, damaged: false },
    ]);
    expect(toBackupList({ items: [entry] })).toEqual([]);
    // Only an explicit true is damage.
    expect(toBackupList([{ ...entry, damaged: true }, { ...entry, damaged: 'yes' }]).map((e) => e.damaged)).toEqual([
      true,
      false,
    ]);
  });
});
