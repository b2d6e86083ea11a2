// Records of the Azure DevOps work-item commands, as the back end writes them.
export interface AzureWorkItem {
  id: number;
  title: string;
  description: string | null;
  state: string;
  assigned_to: string | null;
  work_item_type: string;
  priority: number | null;
  area_path: string | null;
  iteration_path: string | null;
  created_date: string | null;
  changed_date: string | null;
  url: string;
  board_column: string | null;
  parent_id: number | null;
  children: AzureWorkItem[];
}

export interface AzureWorkItemType {
  name: string;
  description: string | null;
  icon_url: string | null;
  states: string[];
}

export interface AzureIteration {
  id: string;
  name: string;
  path: string;
  start_date: string | null;
  finish_date: string | null;
}

// The filter of the work-item query; a field left out is not given.
export interface WorkItemFilters {
  iteration_path?: string;
  assigned_to?: string;
  state?: string;
  work_item_type?: string;
  date_from?: string;
  date_to?: string;
  include_closed?: boolean;
  max_items?: number;
}

// Where the work items live; `token` is the profile id under which the PAT is stored.
export interface AzureConn {
  token: string;
  organization: string;
  project: string;
}

export interface CreateWorkItemInput {
  workItemType: string;
  title: string;
  description: string | null;
  assignedTo: string | null;
  iterationPath: string | null;
  priority: number | null;
  parentId: number | null;
}
