// The page's data: the five reads, asked at once and shown together. A failure of any shows its message and
// leaves the previous answers in place.
import { mcpApi } from '../../api';
import type { ClientStatus, McpAuditEntry, McpEndpointInfo, McpTokenInfo, SidecarInfo } from '../../api/types';
import { useLoad } from '../../hooks/useLoad';

export const AUDIT_LIMIT = 50;

export interface McpState {
  endpoint: McpEndpointInfo;
  sidecar: SidecarInfo;
  clients: ClientStatus[];
  tokens: McpTokenInfo[];
  audit: McpAuditEntry[];
}

export async function loadMcpState(): Promise<McpState> {
  const [endpoint, sidecar, clients, tokens, audit] = await Promise.all([
    mcpApi.endpointInfo(),
    mcpApi.sidecarInfo(),
    mcpApi.clientStatus(),
    mcpApi.listTokens(),
    mcpApi.listAudit(AUDIT_LIMIT),
  ]);
  return { endpoint, sidecar, clients, tokens, audit };
}

export function useMcpState() {
  return useLoad(loadMcpState, []);
}
