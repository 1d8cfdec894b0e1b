/** The check both configure dialogs ask for before a key is written into a tool's files. */
export function ConfirmSaveCheck({
  confirmed,
  locked,
  onChange,
}: {
  confirmed: boolean;
  locked: boolean;
  onChange: (confirmed: boolean) => void;
}) {
  return (
    <label className="check-row">
      <input type="checkbox" checked={confirmed} disabled={locked} onChange={(event) => onChange(event.target.checked)} />
      确认修改上述设置并保存密钥
    </label>
  );
}
