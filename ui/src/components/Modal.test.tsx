import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Modal } from './Modal';

// A page with one dialog; `refuse` stands for an owner that is busy and keeps its dialog open.
function Page({ refuse = false, closeOnBackdrop = true }: { refuse?: boolean; closeOnBackdrop?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <a href="#behind">页面上的链接</a>
      {open ? (
        <Modal
          title="示例"
          closeOnBackdrop={closeOnBackdrop}
          onClose={() => {
            if (!refuse) setOpen(false);
          }}
        >
          <input aria-label="名称" />
          <button type="button" className="button primary">
            确定
          </button>
        </Modal>
      ) : null}
    </>
  );
}

const control = (name: string) =>
  name === '名称' ? screen.getByLabelText('名称') : screen.getByRole('button', { name });

async function openByKeyboard(refuse = false) {
  const user = userEvent.setup();
  render(<Page refuse={refuse} />);
  await user.tab();
  await user.keyboard('{Enter}');
  return user;
}

describe('Modal', () => {
  it('starts on its first field, keeps Tab inside and makes the page behind inert', async () => {
    const user = await openByKeyboard();
    expect(screen.getByLabelText('名称')).toHaveFocus();
    expect(screen.getByText('页面上的链接')).toHaveAttribute('inert');
    expect(screen.getByRole('button', { name: '打开' })).toHaveAttribute('inert');

    // Forward from the last control wraps to the first (the header's close button), and back again.
    for (const [keys, expected] of [
      ['{Tab}', '确定'],
      ['{Tab}', '关闭'],
      ['{Tab}', '名称'],
      ['{Shift>}{Tab}{/Shift}', '关闭'],
      ['{Shift>}{Tab}{/Shift}', '确定'],
    ] as const) {
      await user.keyboard(keys);
      expect(control(expected)).toHaveFocus();
    }
  });

  it.each([
    ['closes and hands focus back', false],
    ['stays open when its owner refuses', true],
  ])('on Escape %s', async (_, refuse) => {
    const user = await openByKeyboard(refuse);
    await user.keyboard('{Escape}');
    if (refuse) {
      expect(screen.getByRole('dialog', { name: '示例' })).toBeInTheDocument();
      expect(screen.getByLabelText('名称')).toHaveFocus();
    } else {
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
      expect(screen.getByRole('button', { name: '打开' })).toHaveFocus();
      expect(screen.getByText('页面上的链接')).not.toHaveAttribute('inert');
    }
  });

  it.each([
    ['a single press closes', 1, true, false],
    ['the second press of a double click keeps it open', 2, true, true],
    ['a dialog that shows something once ignores it', 1, false, true],
  ])('on the backdrop, %s', async (_, detail, closeOnBackdrop, staysOpen) => {
    const user = userEvent.setup();
    render(<Page closeOnBackdrop={closeOnBackdrop} />);
    await user.click(screen.getByRole('button', { name: '打开' }));
    const backdrop = screen.getByRole('dialog', { name: '示例' }).parentElement;
    if (backdrop === null) throw new Error('the dialog has no backdrop');
    // A press inside the dialog never reaches the backdrop's own handler as its target.
    fireEvent.mouseDown(screen.getByLabelText('名称'), { detail: 1 });
    expect(screen.getByRole('dialog', { name: '示例' })).toBeInTheDocument();
    fireEvent.mouseDown(backdrop, { detail });
    expect(screen.queryByRole('dialog', { name: '示例' }) !== null).toBe(staysOpen);
  });
});
