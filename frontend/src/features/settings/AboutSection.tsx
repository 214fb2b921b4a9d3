// "关于": the program's name and version, the manual update check and the update dialog it opens.
import ReloadSvg from '@ant-design/icons-svg/es/asn/ReloadOutlined';
import { Button } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, getVersion, systemApi, updaterApi, type UpdateInfo } from '../../api';
import { icon } from '../../components/icons';
import { useLoad } from '../../hooks/useLoad';
import { message } from '../../lib/feedback';
import { UpdateDialog } from './UpdateDialog';

const ReloadOutlined = icon(ReloadSvg);

// The version the program was built as, from the shell; the back end's report of it when the shell cannot say.
// Never a made-up number: until one of them answers, the line shows none.
async function programVersion(): Promise<string | null> {
  try {
    const v = await getVersion();
    if (v) return v;
  } catch {
    // ask the back end
  }
  try {
    return (await systemApi.getSystemInfo()).app_version || null;
  } catch {
    return null;
  }
}

export function AboutSection() {
  const version = useLoad(programVersion, [], { initial: null, report: false }).data ?? null;
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const mounted = useRef(true);
  const checkingNow = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const check = async () => {
    if (checkingNow.current) return;
    checkingNow.current = true;
    setChecking(true);
    try {
      const found = await updaterApi.checkUpdate();
      if (!mounted.current) return;
      if (found) {
        setUpdate(found);
        setDialogOpen(true);
      } else message().success('当前已是最新版本');
    } catch (e) {
      message().warning(`检查更新失败: ${errorMessage(e)}`);
    } finally {
      checkingNow.current = false;
      if (mounted.current) setChecking(false);
    }
  };

  return (
    <div className="settings-about">
      <svg className="settings-logo" viewBox="0 0 64 64" aria-hidden="true">
        <rect x="4" y="4" width="56" height="56" rx="14" fill="var(--brand)" />
        <path d="M18 20h28v6H35v22h-6V26H18z" fill="#fff" />
      </svg>
      <h2 className="settings-about-title">TessalyAI漫剧创作</h2>
      <div className="settings-version">当前版本 {version ?? ''}</div>
      <Button icon={<ReloadOutlined className={checking ? 'tz-spin' : undefined} />} onClick={() => void check()}>
        检查更新
      </Button>
      <p className="settings-about-text">
        面向网文作者的本地 AI 创作工作台 —— 书架管理、章节写作、Story Bible 设定集、 AI 续写与拆书，数据全部留在本机。
      </p>
      <UpdateDialog update={update} open={dialogOpen} onClose={() => setDialogOpen(false)} />
    </div>
  );
}
