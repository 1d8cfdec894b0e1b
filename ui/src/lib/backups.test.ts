import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { formatLocalTime, formatSize, toBackupList, toBackupPreview } from './backups';

describe('toBackupPreview', () => {
  // The diff is the back end's; the dialog takes its lines as they are and drops what is not a line.
  it('takes the diff lines as the back end gives them', () => {
    const preview = toBackupPreview({
      target: '/t',
      backup: 'a\n',
      current: null,
      identical: false,
      lines: [
        { kind: 'same', text: 'a' },
        { kind: 'removed', text: 'k = "••"', hidden: true },
        { kind: 'moved', text: 'x' },
        { kind: 'added', text: 3 },
        'b',
      ],
    });
    expect(preview.current).toBeNull();
    expect(preview.lines).toEqual([
      { kind: 'same', text: 'a', hidden: false },
      { kind: 'removed', text: 'k = "••"', hidden: true },
    ]);
    expect(toBackupPreview({ target: '/t', backup: '' }).lines).toEqual([]);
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
