// The dialogs of the AI review ("AI 审校") and of the consistency check, each a list of findings with its
// repair.
import { Button, Modal, Spin, Tag } from 'antd';
import type { ReactNode } from 'react';
import { reviewLevelColor } from './model';
import type { Findings, useFindings } from './useFindings';

function FindingCard({ badge, item }: { badge: ReactNode; item: { location: string; issue: string; suggestion: string } }) {
  return (
    <div className="ws-finding">
      {badge}
      {item.location && <div className="ws-muted">{item.location}</div>}
      {item.issue && <div>{item.issue}</div>}
      {item.suggestion && <div>{`建议：${item.suggestion}`}</div>}
    </div>
  );
}

// A dialog of findings: a spinner while they load, a line when there are none, else their count and cards.
function FindingsDialog<T>(props: {
  title: string;
  state: Findings<T>;
  onClose: () => void;
  loadingText: string;
  emptyText: string;
  countText: string;
  extra?: ReactNode;
  repairDisabled: boolean;
  onRepair: () => void;
  renderItem: (item: T) => ReactNode;
}) {
  const { state } = props;
  return (
    <Modal
      open={state.open}
      title={props.title}
      onCancel={props.onClose}
      footer={[
        props.extra,
        <Button key="ok" onClick={props.onClose}>
          知道了
        </Button>,
        <Button key="fix" type="primary" disabled={state.items.length === 0 || props.repairDisabled} onClick={props.onRepair}>
          一键修复
        </Button>,
      ]}
    >
      {state.loading ? (
        <div className="ws-ai-loading">
          <Spin />
          <span>{props.loadingText}</span>
        </div>
      ) : state.items.length === 0 ? (
        <div>{props.emptyText}</div>
      ) : (
        <>
          <div>{props.countText}</div>
          {state.items.map((item, i) => (
            <div key={i}>{props.renderItem(item)}</div>
          ))}
        </>
      )}
    </Modal>
  );
}

export function AiFindings({ f, generating }: { f: ReturnType<typeof useFindings>; generating: boolean }) {
  return (
    <>
      <FindingsDialog
        title="AI 审校"
        state={f.review}
        onClose={f.closeReview}
        loadingText="正在对照设定集与前文审校本章…"
        emptyText="未发现明显问题，本章质量不错 👍"
        countText={`共 ${f.review.items.length} 条建议（仅供参考，不会自动改动正文）`}
        extra={
          <Button key="snap" loading={f.snapBusy} onClick={() => void f.snapshot()}>
            修改前存为版本
          </Button>
        }
        repairDisabled={generating}
        onRepair={() => void f.repairReview()}
        renderItem={(item) => {
          const c = reviewLevelColor(item.level);
          return <FindingCard badge={<Tag color={c === 'error' ? 'red' : c === 'warning' ? 'orange' : 'cyan'}>{item.level || '建议'}</Tag>} item={item} />;
        }}
      />
      <FindingsDialog
        title="一致性检查（设定冲突）"
        state={f.check}
        onClose={f.closeCheck}
        loadingText="正在逐条比对正文与设定集（角色 / 世界观 / 时间线）…"
        emptyText="未发现设定冲突，前后一致 👍"
        countText={`共 ${f.check.items.length} 处冲突（仅提示，不会自动改动正文）`}
        repairDisabled={generating}
        onRepair={() => void f.repairCheck()}
        renderItem={(item) => (
          <FindingCard
            badge={
              <>
                <Tag color="red">{item.category || '冲突'}</Tag>
                {item.setting && <span style={{ color: 'var(--brand)' }}>{item.setting}</span>}
              </>
            }
            item={item}
          />
        )}
      />
    </>
  );
}
