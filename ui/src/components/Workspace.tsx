import type { KeyActions } from '../hooks/useKeyActions';
import type { Session } from '../hooks/useSession';
import type { ToolActions } from '../hooks/useToolActions';
import { useWslTargets, wslTarget } from '../hooks/useWslTargets';
import { configTarget, windowsOnlyElsewhere } from '../lib/catalogue';
import { currentPrefill } from '../lib/toolSetups';
import type { ToolStatus } from '../lib/types';
import type { Page, Theme } from '../lib/types';
import type { Notices } from '../lib/useNotices';
import type { Operations } from '../lib/useOperations';
import { KeysPage } from '../pages/KeysPage';
import { OverviewPage } from '../pages/OverviewPage';
import { SettingsPage } from '../pages/SettingsPage';
import { Banner } from './Banner';
import { ConfigureAllDialog } from './ConfigureAllDialog';
import { ConfigureDialog } from './ConfigureDialog';
import { CreateKeyDialog } from './CreateKeyDialog';
import { KeyCreatedDialog } from './KeyCreatedDialog';
import { LaunchDialog } from './LaunchDialog';
import { RestoreBackupDialog } from './RestoreBackupDialog';
import { Sidebar } from './Sidebar';
import { UninstallDialog } from './UninstallDialog';

interface WorkspaceProps {
  page: Page;
  onNavigate: (page: Page) => void;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  session: Session;
  notices: Notices;
  operations: Operations;
  tools: ToolActions;
  keys: KeyActions;
}

/** The signed-in window: the sidebar, the messages, the page on screen and the dialogs it opens. */
export function Workspace({ page, onNavigate, theme, onTheme, session, notices, operations, tools, keys }: WorkspaceProps) {
  const { user, account, check } = session;
  const { configureDialog, uninstallDialog, restoreTarget } = tools;
  const { createKeyDialog } = keys;
  const wsl = useWslTargets(notices.show);
  const configurable = (tool: ToolStatus) => tool.installed && tool.supportsConfig && !windowsOnlyElsewhere(tool.id);
  // 一键配置 offers each distribution's tools as a group of its own beside the Windows ones.
  const wslGroups = (wsl.targets ?? [])
    .map((target) => ({
      target: wslTarget(target.distro),
      label: `WSL · ${target.distro}`,
      tools: target.tools.filter(configurable),
    }))
    .filter((group) => group.tools.length > 0);

  return (
    <div className="frame">
      <Sidebar page={page} user={user} onNavigate={onNavigate} />
      <main className="workspace">
        {/* The messages float over the workspace's corner, in view wherever the page is scrolled, and
            take no room in it: one coming or going never moves what the user is about to click. */}
        <div className="banners">
          {notices.list.map((notice) => (
            <Banner
              key={notice.id}
              tone={notice.tone}
              text={notice.text}
              onClose={() => notices.dismiss(notice.id)}
              onHold={() => notices.hold(notice.id)}
              onRelease={() => notices.release(notice.id)}
            />
          ))}
        </div>
        {page === 'overview' ? (
          <OverviewPage
            overview={account.overview}
            tools={tools.tools}
            busy={operations.busy}
            refreshing={tools.refreshing}
            onRefresh={() => void tools.refresh()}
            onInstall={tools.install}
            onConfigure={tools.openConfigure}
            onLaunch={(tool) => void tools.launch(tool)}
            onUninstall={uninstallDialog.open}
            onRestoreBackup={tools.setRestoreTarget}
            setups={check.setups}
            checking={check.checking}
            checkedAt={check.checkedAt}
            activities={tools.activities}
            onCheck={() => void check.runCheck()}
            onRepair={tools.repair}
            onShowFolder={tools.showFolder}
            onConfigureAll={() => tools.setConfigureAllOpen(true)}
            wsl={wsl}
          />
        ) : null}
        {page === 'keys' ? (
          <KeysPage
            keys={account.keys}
            groups={account.groups}
            busy={operations.busy}
            pendingKeys={operations.subjects}
            onCreate={() => createKeyDialog.open(true)}
            onRefresh={() => void account.loadDashboard()}
            onToggleStatus={(key) => void keys.toggleStatus(key)}
            onChangeGroup={keys.changeGroup}
            onDelete={(key) => void keys.deleteKey(key)}
          />
        ) : null}
        {page === 'settings' ? (
          <SettingsPage theme={theme} onTheme={onTheme} onSignOut={() => void session.signOut()} />
        ) : null}
      </main>

      {configureDialog.target ? (
        <ConfigureDialog
          tool={configureDialog.target}
          keys={account.keys}
          initial={tools.configurePrefill}
          error={configureDialog.error}
          onClose={configureDialog.close}
          onSave={tools.configure}
        />
      ) : null}
      {tools.configureAllOpen ? (
        <ConfigureAllDialog
          tools={tools.tools.filter(configurable)}
          wslGroups={wslGroups}
          keys={account.keys}
          onClose={() => tools.setConfigureAllOpen(false)}
          onConfigured={(targets) => {
            if (targets.includes('windows')) check.recheck(() => true);
            for (const target of wsl.targets ?? []) {
              if (targets.includes(wslTarget(target.distro))) wsl.recheck(target.distro);
            }
          }}
        />
      ) : null}
      {wsl.configureTarget ? (
        <ConfigureDialog
          tool={wsl.configureTarget.tool}
          keys={account.keys}
          where={`${configTarget(wsl.configureTarget.tool.id)} (WSL: ${wsl.configureTarget.distro})`}
          // What the distribution's check-up read, when it was taken: the key and model in use there.
          initial={currentPrefill(
            wsl.setups.get(wsl.configureTarget.distro)?.get(wsl.configureTarget.tool.id),
            account.keys,
          )}
          error={wsl.configureError}
          onClose={wsl.closeConfigure}
          onSave={(_tool, apiKey, model) => wsl.configure(apiKey, model)}
        />
      ) : null}
      {tools.launchTarget ? (
        <LaunchDialog
          tool={tools.launchTarget}
          initialDirectory={tools.launchDirectory}
          onClose={tools.closeLaunch}
          onLaunch={tools.launchInDirectory}
        />
      ) : null}
      {uninstallDialog.target ? (
        <UninstallDialog
          tool={uninstallDialog.target}
          busy={operations.busy}
          error={uninstallDialog.error}
          onClose={uninstallDialog.close}
          onConfirm={tools.uninstall}
        />
      ) : null}
      {restoreTarget ? (
        <RestoreBackupDialog
          tool={restoreTarget}
          onClose={() => tools.setRestoreTarget(null)}
          onRestore={(path) => tools.restoreBackup(restoreTarget, path)}
        />
      ) : null}
      {createKeyDialog.target ? (
        <CreateKeyDialog
          groups={account.groups}
          creating={operations.subjects.has('create-key')}
          error={createKeyDialog.error}
          onClose={createKeyDialog.close}
          onCreate={keys.createKey}
        />
      ) : null}
      {account.createdSecret !== null ? (
        <KeyCreatedDialog secret={account.createdSecret} onClose={() => account.setCreatedSecret(null)} />
      ) : null}
    </div>
  );
}
