import { FolderOpen, Play } from 'lucide-react';
import { useId, useState } from 'react';
import { backend } from '../backend';
import { resumable as canResume } from '../lib/catalogue';
import { errorText } from '../lib/rules';
import type { ToolStatus } from '../lib/types';
import { Modal } from './Modal';
import { Spinner } from './Spinner';

interface LaunchDialogProps {
  tool: ToolStatus;
  initialDirectory: string;
  onClose: () => void;
  onLaunch: (tool: ToolStatus, directory: string, resume: boolean) => Promise<void>;
}

export function LaunchDialog({ tool, initialDirectory, onClose, onLaunch }: LaunchDialogProps) {
  const [directory, setDirectory] = useState(initialDirectory);
  const [submitting, setSubmitting] = useState(false);
  const [selecting, setSelecting] = useState(false);
  const [error, setError] = useState('');
  const [resume, setResume] = useState(false);
  const directoryId = useId();
  const locked = submitting || selecting;
  // Only some tools can pick up the last conversation held for a folder.
  const resumable = canResume(tool.id);

  const close = () => {
    if (!locked) onClose();
  };

  const selectDirectory = async () => {
    setSelecting(true);
    setError('');
    try {
      const chosen = await backend.selectToolDirectory();
      if (typeof chosen === 'string' && chosen !== '') setDirectory(chosen);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSelecting(false);
    }
  };

  const submit = async () => {
    if (locked || directory.trim() === '') return;
    setSubmitting(true);
    setError('');
    try {
      await onLaunch(tool, directory, resumable && resume);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <Modal title={`启动 ${tool.name}`} onClose={close}>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="field">
          <label htmlFor={directoryId}>工作目录</label>
          <div className="input-with-button">
            <input
              id={directoryId}
              value={directory}
              disabled={locked}
              spellCheck={false}
              autoComplete="off"
              data-autofocus
              onChange={(event) => setDirectory(event.target.value)}
            />
            <button
              type="button"
              className="icon-button"
              aria-label="选择工作目录"
              title="选择工作目录"
              disabled={locked}
              onClick={() => void selectDirectory()}
            >
              {selecting ? <Spinner size={18} /> : <FolderOpen size={18} aria-hidden="true" />}
            </button>
          </div>
        </div>

        {error ? (
          <div className="inline-error" role="alert">
            {error}
          </div>
        ) : null}

        {resumable ? (
          <label className="check-row">
            <input
              type="checkbox"
              checked={resume}
              disabled={locked}
              onChange={(event) => setResume(event.target.checked)}
            />
            恢复此目录的上次会话
          </label>
        ) : null}

        <div className="dialog-actions">
          <button type="button" className="button" disabled={locked} onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={locked || directory.trim() === ''}>
            {submitting ? <Spinner /> : <Play size={16} aria-hidden="true" />}
            启动
          </button>
        </div>
      </form>
    </Modal>
  );
}
