import { Button, Checkbox, Modal } from 'antd';
import { useState } from 'react';
import { appWindow, processApi } from '../api/client';
import { useEvent } from '../hooks/useEvent';
import { chooseClose, onCloseRequested } from '../lib/closeBehavior';
import { usePrefsStore } from '../store/prefs';

const actions = { hide: () => appWindow.hide(), exit: () => processApi.exit(0) };

export function CloseBehaviorDialog() {
  const [open, setOpen] = useState(false);
  const [remember, setRemember] = useState(false);
  const setCloseBehavior = usePrefsStore((s) => s.setCloseBehavior);

  useEvent('close-requested', () => {
    onCloseRequested(usePrefsStore.getState().closeBehavior, {
      ...actions,
      ask: () => {
        setRemember(false);
        setOpen(true);
      },
    });
  });

  const choose = (choice: 'minimize' | 'exit') => {
    setOpen(false);
    chooseClose(choice, remember, setCloseBehavior, actions);
  };

  return (
    <Modal
      open={open}
      title="关闭 TessalyAI漫剧创作"
      centered
      maskClosable={false}
      onCancel={() => setOpen(false)}
      footer={[
        <Button key="cancel" onClick={() => setOpen(false)}>
          取消
        </Button>,
        <Button key="minimize" type="primary" onClick={() => choose('minimize')}>
          最小化到托盘
        </Button>,
        <Button key="exit" danger onClick={() => choose('exit')}>
          退出程序
        </Button>,
      ]}
    >
      <p>你想要最小化到系统托盘继续后台运行，还是退出程序？</p>
      <Checkbox checked={remember} onChange={(e) => setRemember(e.target.checked)}>
        记住我的选择，不再询问
      </Checkbox>
    </Modal>
  );
}
