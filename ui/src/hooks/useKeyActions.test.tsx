import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderSignedIn, resetApp } from '../test-support/app';
import { backend, deferred } from '../test-support/backendMock';

vi.mock('../backend', () => import('../test-support/backendMock'));

beforeEach(resetApp);

describe('API keys page', () => {
  const KEYS = [
    { id: 11, name: 'alpha', key: 'sk-alpha-0123456789', group_id: 7, status: 'disabled', quota: '5' },
    { id: 12, name: 'beta', key: 'sk-beta-0123456789', status: 'inactive' },
  ];
  const GROUPS = [
    { id: 7, name: '默认' },
    { id: 12, name: '高速' },
    { id: 'vip', name: 'VIP' },
  ];

  async function openKeys(overview: unknown = { groups: GROUPS }, keys: { name: string }[] = KEYS) {
    backend.getOverview.mockResolvedValue(overview);
    backend.listKeys.mockResolvedValue({ items: keys });
    await renderSignedIn();
    await userEvent.click(screen.getByRole('button', { name: 'API 密钥' }));
    await screen.findByText(keys[0].name);
  }

  const pill = (name: RegExp) => screen.getByRole('button', { name });

  it.each([
    ['a double click', (user: UserEvent) => user.dblClick(screen.getByRole('button', { name: '创建' }))],
    ['Enter pressed twice', (user: UserEvent) => user.type(screen.getByLabelText('名称'), '{Enter}{Enter}')],
    [
      'two submits in one frame',
      () => {
        const form = screen.getByRole('dialog').querySelector('form');
        if (!form) throw new Error('the create dialog has no form');
        act(() => {
          form.requestSubmit();
          form.requestSubmit();
        });
        return Promise.resolve();
      },
    ],
  ])('creates one key for %s', async (_, submitTwice) => {
    const user = userEvent.setup();
    await openKeys();
    const answer = deferred();
    backend.createKey.mockReturnValue(answer.promise);
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await submitTwice(user);
    expect(backend.createKey).toHaveBeenCalledTimes(1);
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: '创建' })).toBeDisabled();

    await act(async () => {
      answer.resolve({ id: 13, key: 'sk-created-0123456789' });
      await answer.promise;
    });
    expect(await screen.findByRole('dialog', { name: '密钥已创建' })).toBeInTheDocument();
    expect(backend.createKey).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['-3', { name: 'KELVOR 工具箱', group_id: 7 }],
    ['1.234', { name: 'KELVOR 工具箱', group_id: 7, quota: 1.234 }],
  ])('submits the quota %s by the form\'s own rule', async (quota, payload) => {
    const user = userEvent.setup();
    await openKeys();
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await user.type(screen.getByLabelText('额度上限（USD，可选）'), quota);
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith(payload);
  });

  it('keeps the controls locked until the last of two changes has ended', async () => {
    const user = userEvent.setup();
    await openKeys();
    const first = deferred();
    const second = deferred();
    backend.updateKey.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await user.click(pill(/^使用中/));
    // The key being changed takes no second change; the other key still can.
    expect(pill(/^使用中/)).toBeDisabled();
    await user.click(pill(/^已停用/));
    expect(backend.updateKey).toHaveBeenCalledTimes(2);

    await act(async () => {
      first.resolve(null);
      await first.promise;
    });
    await waitFor(() => expect(pill(/^使用中/)).toBeEnabled());
    for (const select of screen.getAllByRole('combobox')) expect(select).toBeDisabled();

    await act(async () => {
      second.resolve(null);
      await second.promise;
    });
    await waitFor(() => {
      for (const select of screen.getAllByRole('combobox')) expect(select).toBeEnabled();
    });
  });

  it('asks and deletes once while the same key is being deleted', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await openKeys();
    const removal = deferred();
    backend.deleteKey.mockReturnValue(removal.promise);
    const [remove] = screen.getAllByRole('button', { name: '删除密钥' });
    await user.click(remove);
    await user.click(remove);
    expect(remove).toBeDisabled();
    expect(pill(/^使用中/)).toBeDisabled();

    await act(async () => {
      removal.resolve(null);
      await removal.promise;
    });
    await waitFor(() => expect(backend.listKeys).toHaveBeenCalledTimes(2));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(backend.deleteKey).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it.each([
    ['its own name', { id: 21, name: 'gamma', group_id: 99, group_name: 'Claude 默认分组' }, 'Claude 默认分组'],
    ['its id', { id: 21, name: 'gamma', group_id: 99 }, '分组 99'],
  ])('shows a group the list does not name by %s, and moving it sends the choice', async (_, key, shown) => {
    const user = userEvent.setup();
    await openKeys({ groups: GROUPS }, [key]);
    const select = screen.getByRole('combobox', { name: '切换gamma分组' });
    expect(select).toHaveValue('99');
    expect(select).toHaveDisplayValue(shown);
    // A name too long for the column is still readable on hover.
    expect(select).toHaveAttribute('title', shown);
    await user.selectOptions(select, '7');
    expect(backend.updateKey).toHaveBeenCalledWith(21, { group_id: 7 });
  });

  it('reads the rows', async () => {
    await openKeys();
    expect(screen.getByRole('combobox', { name: '切换alpha分组' })).toHaveValue('7');
    expect(screen.getByRole('combobox', { name: '切换beta分组' })).toHaveValue('');
    expect(screen.getByText('US$5.00')).toBeInTheDocument();
    expect(screen.getByText('不限额')).toBeInTheDocument();
    expect(screen.getByText('sk-al••••••••6789')).toBeInTheDocument();
    // The pill says what pressing it does.
    expect(screen.getByRole('button', { name: '使用中，按下停用' })).toHaveTextContent('使用中');
    expect(screen.getByRole('button', { name: '已停用，按下启用' })).toHaveTextContent('已停用');
  });

  it('switches the status and reloads', async () => {
    const user = userEvent.setup();
    await openKeys();
    await user.click(screen.getByRole('button', { name: '使用中，按下停用' }));
    expect(backend.updateKey).toHaveBeenCalledWith(11, { status: 'inactive' });
    await user.click(screen.getByRole('button', { name: '已停用，按下启用' }));
    expect(backend.updateKey).toHaveBeenLastCalledWith(12, { status: 'active' });
    await waitFor(() => expect(backend.listKeys).toHaveBeenCalledTimes(3));
  });

  it.each([
    ['12', 12],
    ['vip', 'vip'],
  ])('sends group %s as %j', async (choice, sent) => {
    const user = userEvent.setup();
    await openKeys();
    await user.selectOptions(screen.getByRole('combobox', { name: '切换alpha分组' }), choice);
    expect(backend.updateKey).toHaveBeenCalledWith(11, { group_id: sent });
  });

  it('shows a failed change in the banner without reloading', async () => {
    const user = userEvent.setup();
    await openKeys();
    backend.updateKey.mockRejectedValue('更新密钥失败（HTTP 403）');
    await user.click(screen.getByRole('button', { name: '使用中，按下停用' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('更新密钥失败（HTTP 403）');
    expect(backend.listKeys).toHaveBeenCalledTimes(1);
  });

  it('deletes only after confirmation', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await openKeys();
    const [first] = screen.getAllByRole('button', { name: '删除密钥' });
    await user.click(first);
    expect(confirm).toHaveBeenCalledWith('确定删除密钥“alpha”？该操作不可撤销。');
    expect(backend.deleteKey).not.toHaveBeenCalled();
    await user.click(first);
    expect(backend.deleteKey).toHaveBeenCalledWith(11);
  });

  it('shows group labels as text and sends no group when no groups are known', async () => {
    const user = userEvent.setup();
    await openKeys({});
    expect(screen.queryByRole('combobox')).not.toBeInTheDocument();
    expect(screen.getByText('分组 7')).toBeInTheDocument();
    expect(screen.getByText('未分组')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    expect(screen.getByText('当前未读取到可用分组，创建后将使用服务端默认分组。')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith({ name: 'KELVOR 工具箱' });
    expect(await screen.findByRole('status')).toHaveTextContent('API 密钥已创建');
  });

  it('shows a created key once, whole, and forgets it on close', async () => {
    // As long as the keys the relay hands out, so a field one line wide could not show it whole.
    const SECRET = 'sk-kelvor-4f8a2c91d7e3b6a05c2e9f1d8b7a6c5e4d3f2a1b0';
    const user = userEvent.setup();
    await openKeys();
    backend.createKey.mockResolvedValue({ id: 13, api_key: SECRET });
    await user.click(screen.getByRole('button', { name: '创建 API 密钥' }));
    await user.clear(screen.getByLabelText('额度上限（USD，可选）'));
    await user.type(screen.getByLabelText('额度上限（USD，可选）'), '0.5');
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(backend.createKey).toHaveBeenCalledWith({ name: 'KELVOR 工具箱', group_id: 7, quota: 0.5 });

    const dialog = await screen.findByRole('dialog', { name: '密钥已创建' });
    // The key is shown whole as text that wraps, not in a one-line field that cuts it.
    const shown = within(dialog).getByRole('textbox', { name: '新建的 API 密钥' });
    expect(shown).toHaveTextContent(SECRET);
    expect(shown).not.toBeInstanceOf(HTMLInputElement);
    const copyButtons = within(dialog).getAllByRole('button', { name: '复制密钥' });
    await user.click(copyButtons[copyButtons.length - 1]);
    expect(within(dialog).getByRole('button', { name: '已复制' })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe(SECRET);
    await user.click(within(dialog).getAllByRole('button', { name: '关闭' })[1]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.queryByText(SECRET)).not.toBeInTheDocument();
  });
});

describe('keys that tools use', () => {
  const KEYS = [
    { id: 11, name: 'alpha', key: 'sk-alpha-0123456789', status: 'active' },
    { id: 12, name: 'beta', key: 'sk-beta-0123456789', status: 'active' },
  ];

  async function openKeys() {
    backend.listKeys.mockResolvedValue({ items: KEYS });
    await renderSignedIn();
    await userEvent.click(screen.getByRole('button', { name: 'API 密钥' }));
    await screen.findByText('alpha');
  }

  it.each([
    [
      'deleting',
      () => screen.getAllByRole('button', { name: '删除密钥' })[0],
      'Codex CLI、Grok Build 正在使用此密钥，删除后它们将无法连接。确定删除密钥“alpha”？该操作不可撤销。',
      () => backend.deleteKey,
    ],
    [
      'disabling',
      () => screen.getAllByRole('button', { name: '使用中，按下停用' })[0],
      'Codex CLI、Grok Build 正在使用此密钥，停用后它们将无法连接。确定停用密钥“alpha”？',
      () => backend.updateKey,
    ],
  ])('names the tools before %s and sends nothing when declined', async (_, control, question, command) => {
    const user = userEvent.setup();
    backend.toolsUsingKey.mockResolvedValue([
      { toolId: 'codex', path: '/c', state: 'configured' },
      { toolId: 'grok', path: '/g', state: 'configured' },
    ]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await openKeys();
    await user.click(control());
    await waitFor(() => expect(confirm).toHaveBeenCalledWith(question));
    expect(backend.toolsUsingKey).toHaveBeenCalledWith(11);
    expect(command()).not.toHaveBeenCalled();
  });

  it('moves a key that tools use only on a deliberate choice, after naming them', async () => {
    const user = userEvent.setup();
    backend.getOverview.mockResolvedValue({ groups: [{ id: 7, name: '默认' }, { id: 12, name: 'OpenAI 标准' }] });
    backend.toolsUsingKey.mockResolvedValue([{ toolId: 'codex', path: '/c', state: 'configured' }]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    await openKeys();
    // The drop-down is made anew after a choice or a return to the key's group, so it is looked up each time.
    const select = () => screen.getByRole('combobox', { name: '切换alpha分组' });
    const question = 'Codex CLI 正在使用此密钥，切换分组后它们可能无法再使用所配置的模型。确定将密钥“alpha”移到分组“OpenAI 标准”？';
    const step = () => {
      fireEvent.keyDown(select(), { key: 'ArrowDown' });
      fireEvent.change(select(), { target: { value: '12' } });
    };

    // An arrow key on the closed drop-down steps to an option; that alone sends and asks nothing.
    act(() => select().focus());
    step();
    expect(select()).toHaveValue('12');
    expect(select()).toHaveAccessibleDescription('按 Enter 确认，Esc 取消');
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(backend.toolsUsingKey).not.toHaveBeenCalled();
    expect(backend.updateKey).not.toHaveBeenCalled();
    // Escape puts the key's group back and keeps the keyboard on the drop-down; so does leaving it.
    fireEvent.keyDown(select(), { key: 'Escape' });
    expect(select()).toHaveValue('');
    expect(select()).toHaveFocus();
    step();
    fireEvent.blur(select());
    expect(select()).toHaveValue('');

    // Enter after a step is a choice: the tools are named first, and declining sends nothing.
    act(() => select().focus());
    step();
    fireEvent.keyDown(select(), { key: 'Enter' });
    await waitFor(() => expect(confirm).toHaveBeenCalledWith(question));
    expect(backend.updateKey).not.toHaveBeenCalled();
    await waitFor(() => expect(select()).toHaveValue(''));
    expect(select()).toHaveFocus();

    // Picking from the opened list is a choice too; once confirmed, the move is sent.
    await user.selectOptions(select(), '12');
    await waitFor(() => expect(backend.updateKey).toHaveBeenCalledWith(11, { group_id: 12 }));
    expect(confirm).toHaveBeenCalledTimes(2);
  });

  it('disables a key no tool uses without asking, and says when it cannot tell', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.toolsUsingKey.mockResolvedValueOnce([]).mockRejectedValueOnce('读取配置失败');
    await openKeys();
    await user.click(screen.getAllByRole('button', { name: '使用中，按下停用' })[0]);
    await waitFor(() => expect(backend.updateKey).toHaveBeenCalledWith(11, { status: 'inactive' }));
    expect(confirm).not.toHaveBeenCalled();

    await user.click(screen.getAllByRole('button', { name: '删除密钥' })[1]);
    await waitFor(() =>
      expect(confirm).toHaveBeenCalledWith(
        '无法确认哪些工具正在使用此密钥：读取配置失败。确定删除密钥“beta”？该操作不可撤销。',
      ),
    );
    await waitFor(() => expect(backend.deleteKey).toHaveBeenCalledWith(12));
  });
});
