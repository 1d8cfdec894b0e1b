import { Eye, EyeOff } from 'lucide-react';
import { useId, useState } from 'react';
import type { SavedKey } from '../lib/keys';

interface KeyFieldsProps {
  saved: readonly SavedKey[];
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

/**
 * The key a tool is configured with: one of the account's keys from a drop-down, or typed by hand
 * into a masked field. The drop-down names a typed key "手动输入" so it never claims a saved key.
 */
export function KeyFields({ saved, value, disabled, onChange }: KeyFieldsProps) {
  const [reveal, setReveal] = useState(false);
  const ids = { key: useId(), select: useId() };
  const matchesSaved = saved.some((entry) => entry.value === value);
  return (
    <>
      {saved.length > 0 ? (
        <div className="field">
          <label htmlFor={ids.select}>账户密钥</label>
          {/* A key name too long for the field is still readable whole on hover. */}
          <select
            id={ids.select}
            value={value}
            title={saved.find((entry) => entry.value === value)?.name ?? '手动输入'}
            disabled={disabled}
            onChange={(event) => onChange(event.target.value)}
          >
            {matchesSaved ? null : <option value={value}>手动输入</option>}
            {saved.map((entry) => (
              <option key={`${String(entry.id)}-${entry.value}`} value={entry.value}>
                {entry.name}
              </option>
            ))}
          </select>
        </div>
      ) : null}

      <div className="field">
        <label htmlFor={ids.key}>API Key</label>
        <div className="input-with-button">
          <input
            id={ids.key}
            type={reveal ? 'text' : 'password'}
            value={value}
            disabled={disabled}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => onChange(event.target.value)}
          />
          <button
            type="button"
            className="icon-button"
            aria-label="显示或隐藏密钥"
            title="显示或隐藏密钥"
            onClick={() => setReveal((shown) => !shown)}
          >
            {reveal ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
          </button>
        </div>
      </div>
    </>
  );
}
