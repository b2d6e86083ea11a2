// Branch-name templates for work items, and the grouping of commit templates in the selector.
import type { BranchTemplate, CommitTemplate } from "./types";

export const DEFAULT_BRANCH_TEMPLATE: BranchTemplate = {
  id: "__default__",
  name: "Default (feature/{id}-{slug})",
  pattern: "feature/{id}-{slug}",
  sort_order: 0,
};

export function withDefaultBranchTemplate(stored: readonly BranchTemplate[]): BranchTemplate[] {
  return [DEFAULT_BRANCH_TEMPLATE, ...stored.filter((t) => t.id !== DEFAULT_BRANCH_TEMPLATE.id)];
}

export const SLUG_LIMIT = 50;

export function slugify(text: string): string {
  let s = text
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, "")
    .replace(/\s+/g, "-")
    .replace(/-+/g, "-")
    .slice(0, SLUG_LIMIT);
  if (s.endsWith("-")) s = s.slice(0, -1);
  return s;
}

// The part of a profile field before its first at-sign, letters and digits only, lower-case.
export function branchUserValue(field: string | null | undefined): string {
  if (!field) return "";
  const at = field.indexOf("@");
  const head = at < 0 ? field : field.slice(0, at);
  return head.replace(/[^\p{L}\p{N}]/gu, "").toLowerCase();
}

export interface BranchVariables {
  id: string | number;
  title: string;
  type?: string | null;
  user?: string | null;
  parentId?: string | number | null;
}

export function expandBranchTemplate(pattern: string, v: BranchVariables): string {
  const slug = slugify(v.title);
  // Replacement functions, so that "$" in a value is never read as a replacement pattern.
  let out = pattern
    .replace(/\{id\}/g, () => String(v.id))
    .replace(/\{slug\}/g, () => slug)
    .replace(/\{title\}/g, () => slug)
    .replace(/\{type\}/g, () => slugify(v.type ?? ""))
    .replace(/\{user\}/g, () => v.user ?? "")
    .replace(/\{parent[_-]?id\}/gi, () => (v.parentId === null || v.parentId === undefined ? "" : String(v.parentId)))
    .replace(/\/+/g, "/");
  if (out.endsWith("/")) out = out.slice(0, -1);
  return out;
}

export interface TemplateGroup {
  category: string;
  title: string;
  templates: CommitTemplate[];
}

export function categoryTitle(category: string): string {
  if (category === "conventional") return "Conventional Commits";
  if (category === "custom") return "Custom";
  return category;
}

export function groupCommitTemplates(templates: readonly CommitTemplate[]): TemplateGroup[] {
  const groups = new Map<string, TemplateGroup>();
  for (const t of templates) {
    let g = groups.get(t.category);
    if (!g) {
      g = { category: t.category, title: categoryTitle(t.category), templates: [] };
      groups.set(t.category, g);
    }
    g.templates.push(t);
  }
  return [...groups.values()];
}

export function templateCategory(input: string): string {
  return input.trim() || "custom";
}
