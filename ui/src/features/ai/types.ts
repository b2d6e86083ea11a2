// Records of the assistant's commands.
export type AiProviderId = "ollama" | "gemini" | "openrouter" | "openai_compatible";

export interface AiSettings {
  provider: AiProviderId;
  endpoint_url: string;
  model: string;
  api_key_stored: boolean;
  max_diff_length: number;
  language: string;
}

export interface AiSettingsInput {
  provider: AiProviderId;
  endpoint_url: string;
  model: string;
  max_diff_length: number;
  language: string;
  api_key?: string;
}

export interface DecomposeGroup {
  message: string;
  description: string;
  files: string[];
}

export interface DecomposeResult {
  groups: DecomposeGroup[];
  total_files: number;
}

export interface SquashSuggestion {
  action: string;
  message: string;
  description: string;
  commit_oids: string[];
}

export interface SquashPlan {
  groups: SquashSuggestion[];
  total_commits: number;
  onto: string;
}

export interface ScanIssue {
  category: "sensitive" | "debug" | "todo" | "large_file";
  file_path: string;
  line: number | null;
  snippet: string;
  severity: "warning" | "info";
}

export interface PrScanResult {
  issues: ScanIssue[];
  stats: { files_scanned: number; lines_added: number; issues_found: number };
}

export interface RebasePlanEntry {
  action: string;
  oid: string;
  message: string;
}
