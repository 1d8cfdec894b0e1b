import { useEffect, useId, useRef, useState, type ReactNode } from 'react';

interface GroupSelectProps {
  label: string;
  /** The key's group now, as text ("" for none). */
  groupId: string;
  /** The name the key's group is shown by, also when the list does not hold it. */
  groupText: string;
  groupNames: ReadonlyMap<string, string>;
  disabled: boolean;
  /** A deliberate choice of a group; it may still be asked about before anything is sent. */
  onChoose: (groupId: string) => void;
  children: ReactNode;
}

// Keys that choose an option themselves in a drop-down; Enter commits and Tab and Escape leave.
const NOT_A_STEP = new Set(['Enter', 'Tab', 'Escape', 'Shift', 'Control', 'Alt', 'Meta']);

/**
 * The group drop-down of a key row. Moving a key to another group can stop the tools that use it,
 * so only a deliberate choice counts: an option picked from the opened list (by pointer, or Enter
 * in the list), or, after stepping through the closed drop-down with the arrow keys or by typing,
 * Enter. A step alone only shows the option; leaving the drop-down or Escape puts the key's group
 * back. A closed drop-down changes its value within the key press that steps it, so a change that
 * arrives while a key press is being handled is a step.
 */
export function GroupSelect({ label, groupId, groupText, groupNames, disabled, onChoose, children }: GroupSelectProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const stepping = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hintId = useId();
  useEffect(() => () => clearTimeout(timer.current), []);

  const choose = (chosen: string) => {
    setDraft(null);
    if (chosen !== groupId) onChoose(chosen);
  };

  const pending = draft !== null && draft !== groupId;
  const shown = draft ?? groupId;
  return (
    <div className="group-select">
      <select
        aria-label={label}
        aria-describedby={pending ? hintId : undefined}
        title={draft === null ? groupText : (groupNames.get(draft) ?? groupText)}
        value={shown}
        disabled={disabled}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            if (pending) {
              event.preventDefault();
              choose(draft);
            }
            return;
          }
          if (event.key === 'Escape') {
            if (draft !== null) {
              event.preventDefault();
              setDraft(null);
            }
            return;
          }
          if (NOT_A_STEP.has(event.key)) return;
          stepping.current = true;
          clearTimeout(timer.current);
          timer.current = setTimeout(() => {
            stepping.current = false;
          }, 0);
        }}
        onChange={(event) => {
          if (stepping.current) setDraft(event.target.value);
          else choose(event.target.value);
        }}
        onBlur={() => setDraft(null)}
      >
        {children}
      </select>
      {pending ? (
        <span id={hintId} className="group-select-hint">
          按 Enter 确认，Esc 取消
        </span>
      ) : null}
    </div>
  );
}
