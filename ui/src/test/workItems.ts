import type { AzureWorkItem } from "../features/workitems/types";

// A work item with every field empty but its id and title, and `over` on top.
export const workItem = (id: number, over: Partial<AzureWorkItem> = {}): AzureWorkItem => ({
  id,
  title: `Item ${id}`,
  description: null,
  state: "New",
  assigned_to: null,
  work_item_type: "Task",
  priority: null,
  area_path: null,
  iteration_path: null,
  created_date: null,
  changed_date: null,
  url: `https://x/${id}`,
  board_column: null,
  parent_id: null,
  children: [],
  ...over,
});
