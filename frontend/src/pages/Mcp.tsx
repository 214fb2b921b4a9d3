// "MCP 接入": outside AI clients on the local endpoint: the endpoint and the bridge program, each client's entry,
// the access tokens and the latest tool calls. Everything shown is the last answer of the five reads, asked
// again after every change.
import { PageHeader } from '../components/PageHeader';
import { AuditCard } from '../features/mcp/AuditCard';
import { ClientsCard } from '../features/mcp/ClientsCard';
import { EndpointCard } from '../features/mcp/EndpointCard';
import { FlavorBadge } from '../features/mcp/FlavorBadge';
import { TokensCard } from '../features/mcp/TokensCard';
import { useMcpState } from '../features/mcp/useMcpState';

export function McpPage() {
  const { data, loading, reload } = useMcpState();
  const again = () => void reload();
  return (
    <div className="mcp-page">
      <PageHeader
        title={
          <>
            MCP 接入 <FlavorBadge sidecar={data?.sidecar} />
          </>
        }
        line="让 Claude Code / Claude Desktop / Cursor 等 AI 客户端直接读写你这本小说的正文与设定集， 用更强的模型续写、改稿、审校。"
      />
      <div className="mcp-body">
        <div className="mcp-pair">
          <EndpointCard endpoint={data?.endpoint} sidecar={data?.sidecar} />
          <ClientsCard statuses={data?.clients ?? []} sidecar={data?.sidecar} reload={again} />
        </div>
        <TokensCard tokens={data?.tokens ?? []} loading={loading} reload={again} />
        <AuditCard audit={data?.audit ?? []} loading={loading} reload={again} />
      </div>
    </div>
  );
}
