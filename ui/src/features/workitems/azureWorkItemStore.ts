// The Azure DevOps work items of the current profile's project: the list, the open work item and
// its children and linked pull requests, iterations, types with their states, board columns and
// the filters. Every action takes the connection it works on; answers that arrive after the
// connection changed, or after a newer list was asked for, are dropped.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import type { AzurePullRequest } from "../azure/types";
import type { AzureConn, AzureIteration, AzureWorkItem, AzureWorkItemType, CreateWorkItemInput, WorkItemFilters } from "./types";
import { cleanFilters } from "./workItems";

export type Invoke = <T>(name: string, args: Record<string, unknown>) => Promise<T>;

// What one project's reads leave behind; a new connection starts from it again.
const PROJECT_EMPTY = {
  workItems: [],
  currentWorkItem: null,
  childItems: [],
  linkedPrs: [],
  iterations: [],
  workItemTypes: [],
  boardColumns: [],
  loading: false,
  error: null,
} satisfies Partial<AzureWorkItemState>;

export interface AzureWorkItemState {
  workItems: AzureWorkItem[];
  currentWorkItem: AzureWorkItem | null;
  childItems: AzureWorkItem[];
  linkedPrs: AzurePullRequest[];
  iterations: AzureIteration[];
  workItemTypes: AzureWorkItemType[];
  boardColumns: string[];
  filters: WorkItemFilters;
  detailExpanded: boolean;
  loading: boolean;
  error: string | null;
  _conn: string | null;

  setConnection(conn: AzureConn | null): void;
  loadWorkItems(conn: AzureConn, filters?: WorkItemFilters): Promise<void>;
  loadIterations(conn: AzureConn): Promise<void>;
  loadWorkItemTypes(conn: AzureConn): Promise<void>;
  loadBoardColumns(conn: AzureConn): Promise<void>;
  loadChildItems(conn: AzureConn, parentId: number): Promise<void>;
  loadLinkedPrs(conn: AzureConn, id: number): Promise<void>;
  updateState(conn: AzureConn, id: number, state: string): Promise<boolean>;
  updateWorkItem(conn: AzureConn, id: number, fields: Record<string, unknown>): Promise<AzureWorkItem | null>;
  createWorkItem(conn: AzureConn, input: CreateWorkItemInput): Promise<AzureWorkItem | null>;
  setFilters(filters: WorkItemFilters): void;
  setCurrentWorkItem(item: AzureWorkItem | null): void;
  setDetailExpanded(expanded: boolean): void;
}

const connKey = (c: AzureConn) => JSON.stringify([c.token, c.organization, c.project]);
const args = (c: AzureConn) => ({ token: c.token, organization: c.organization, project: c.project });
const notify = (message: string) => useNotificationStore.getState().addNotification({ type: "error", title: "Azure DevOps", message });

export function createAzureWorkItemStore(invoke: Invoke = invokeCommand) {
  return create<AzureWorkItemState>()((set, get) => {
    let listGeneration = 0;
    let childGeneration = 0;
    let prGeneration = 0;
    const fresh = (c: AzureConn) => get()._conn === connKey(c);
    // A changed item replaces its old self wherever it is shown.
    const replace = (id: number, patch: (i: AzureWorkItem) => AzureWorkItem) =>
      set((s) => ({
        workItems: s.workItems.map((i) => (i.id === id ? patch(i) : i)),
        childItems: s.childItems.map((i) => (i.id === id ? patch(i) : i)),
        currentWorkItem: s.currentWorkItem?.id === id ? patch(s.currentWorkItem) : s.currentWorkItem,
      }));
    // Lists that only add to the view: a failure leaves them empty and says so once.
    const side = async <T>(conn: AzureConn, name: string, extra: Record<string, unknown>, put: (v: T) => void, quiet = false) => {
      try {
        const v = await invoke<T>(name, { ...args(conn), ...extra });
        if (fresh(conn)) put(v);
      } catch (e) {
        if (fresh(conn) && !quiet) notify(commandErrorMessage(e));
      }
    };
    return {
      ...PROJECT_EMPTY,
      filters: {},
      detailExpanded: false,
      _conn: null,

      setConnection(conn) {
        const k = conn ? connKey(conn) : null;
        if (k === get()._conn) return;
        listGeneration++;
        set({ ...PROJECT_EMPTY, _conn: k });
      },

      async loadWorkItems(conn, filters) {
        const generation = ++listGeneration;
        set({ loading: true, error: null });
        try {
          const list = await invoke<AzureWorkItem[]>("azure_list_work_items", { ...args(conn), filter: cleanFilters(filters ?? get().filters) });
          if (generation !== listGeneration || !fresh(conn)) return;
          set({ workItems: list, loading: false });
        } catch (e) {
          if (generation !== listGeneration || !fresh(conn)) return;
          const message = commandErrorMessage(e);
          set({ loading: false, error: message });
          notify(message);
        }
      },
      loadIterations: (conn) => side<AzureIteration[]>(conn, "azure_list_iterations", {}, (iterations) => set({ iterations })),
      loadWorkItemTypes: (conn) => side<AzureWorkItemType[]>(conn, "azure_list_work_item_types", {}, (workItemTypes) => set({ workItemTypes })),
      loadBoardColumns: (conn) => side<string[]>(conn, "azure_get_board_columns", {}, (boardColumns) => set({ boardColumns }), true),
      async loadChildItems(conn, parentId) {
        const generation = ++childGeneration;
        set({ childItems: [] });
        await side<AzureWorkItem[]>(conn, "azure_get_child_work_items", { parentId }, (childItems) => {
          if (generation === childGeneration && get().currentWorkItem?.id === parentId) set({ childItems });
        });
      },
      async loadLinkedPrs(conn, id) {
        const generation = ++prGeneration;
        set({ linkedPrs: [] });
        await side<AzurePullRequest[]>(
          conn,
          "azure_get_work_item_linked_prs",
          { id },
          (linkedPrs) => {
            if (generation === prGeneration && get().currentWorkItem?.id === id) set({ linkedPrs });
          },
          true,
        );
      },

      async updateState(conn, id, state) {
        set({ loading: true });
        try {
          await invoke<boolean>("azure_update_work_item_state", { ...args(conn), id, state });
          if (fresh(conn)) replace(id, (i) => ({ ...i, state }));
          return true;
        } catch (e) {
          notify(commandErrorMessage(e));
          return false;
        } finally {
          set({ loading: false });
        }
      },
      async updateWorkItem(conn, id, fields) {
        set({ loading: true });
        try {
          const updated = await invoke<AzureWorkItem>("azure_update_work_item", { ...args(conn), id, fields });
          // The update answer carries no relations: keep the parent already known.
          if (fresh(conn)) replace(id, (i) => ({ ...updated, parent_id: updated.parent_id ?? i.parent_id, children: i.children }));
          return updated;
        } catch (e) {
          notify(commandErrorMessage(e));
          return null;
        } finally {
          set({ loading: false });
        }
      },
      async createWorkItem(conn, input) {
        set({ loading: true });
        try {
          const created = await invoke<AzureWorkItem>("azure_create_work_item", { ...args(conn), ...input });
          const item = { ...created, parent_id: created.parent_id ?? input.parentId };
          if (fresh(conn)) {
            set((s) => ({ workItems: [item, ...s.workItems] }));
            if (input.parentId !== null && get().currentWorkItem?.id === input.parentId) set((s) => ({ childItems: [...s.childItems, item] }));
          }
          useNotificationStore.getState().addNotification({ type: "success", title: "Work item created", message: `#${item.id} ${item.title}` });
          return item;
        } catch (e) {
          notify(commandErrorMessage(e));
          return null;
        } finally {
          set({ loading: false });
        }
      },

      setFilters: (filters) => set({ filters }),
      setCurrentWorkItem: (item) => set({ currentWorkItem: item, childItems: [], linkedPrs: [] }),
      setDetailExpanded: (detailExpanded) => set({ detailExpanded }),
    };
  });
}

export const useAzureWorkItemStore = createAzureWorkItemStore();
