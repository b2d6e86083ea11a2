// What the settings page tells about each provider, with the address and model a new choice starts from.
import type { AiProviderId } from "../ai/types";

export interface ProviderInfo {
  id: AiProviderId;
  label: string;
  description: string;
  needsKey: boolean;
  endpoint: string;
  model: string;
  steps: string[];
}

export const PROVIDERS: ProviderInfo[] = [
  {
    id: "ollama",
    label: "Ollama (local)",
    description: "Run AI models locally on your machine. No data sent to the cloud.",
    needsKey: false,
    endpoint: "http://localhost:11434",
    model: "llama3.2",
    steps: [
      "Install the local model runner on this machine",
      "Start it so that it listens on port 11434",
      "Download a model, for example: ollama pull llama3.2",
      "Enter the model's name below and test the connection",
    ],
  },
  {
    id: "gemini",
    label: "Google Gemini",
    description: "Google AI API. Requires a Google account.",
    needsKey: true,
    endpoint: "https://generativelanguage.googleapis.com",
    model: "gemini-2.5-flash",
    steps: [
      "Sign in at aistudio.google.com",
      "Click 'Get API Key' > 'Create API key'",
      "Copy the key that is shown",
      "Paste it below and test the connection",
    ],
  },
  {
    id: "openrouter",
    label: "OpenRouter",
    description: "One API key for many hosted models, including free ones.",
    needsKey: true,
    endpoint: "https://openrouter.ai/api",
    model: "openrouter/free",
    steps: [
      "Create an account at openrouter.ai",
      "Open 'Keys' and create a key",
      "Pick a model name (free ones end in ':free')",
      "Paste the key below and test the connection",
    ],
  },
  {
    id: "openai_compatible",
    label: "OpenAI Compatible",
    description: "Connect with any service that implements the OpenAI API: Groq, Together.ai, LM Studio, etc.",
    needsKey: false,
    endpoint: "http://localhost:1234",
    model: "default",
    steps: [
      "Start the server or open the provider's dashboard",
      "Choose the model you want to use",
      "Copy the endpoint URL (for LM Studio: http://localhost:1234)",
      "The API key is optional and depends on the provider",
    ],
  },
];

export function providerInfo(id: string): ProviderInfo {
  return PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[0];
}
