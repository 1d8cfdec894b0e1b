/** A failure told where it happened (inside a dialog or a screen), announced as it appears. */
export function InlineError({ message }: { message: string }) {
  if (message === '') return null;
  return (
    <div className="inline-error" role="alert">
      {message}
    </div>
  );
}
