// Every optimise request of the page goes through here: a repeated request (same input, format, options in the
// same key order, prefix, and the same output size) is answered from the cache instead of the backend. It also
// remembers which store files were made for each input, so removing a task can delete them.
import type { Commands } from '@/lib/commands';
import type { SharedModule } from '@/lib/wasm';
import type { ImageFormat, ImageObject, OptimizeAnswer, OptimizeOptions } from '@/lib/types';

export interface OptimizeRequest {
  input: ImageObject;
  outputFormat: ImageFormat;
  options: OptimizeOptions;
  idPrefix?: string;
}

type Resize = SharedModule['resize'];

/**
 * The key of a request: the SHA-256 of its JSON text, with a resize turned into the exact size it comes to
 * for the input, so requests that end at the same size share one key.
 */
export async function requestKey(request: OptimizeRequest, resize: Resize): Promise<string> {
  const copy = structuredClone(request);
  const requested = copy.options.resize;
  const resolution = copy.input.resolution;
  if (requested && resolution) {
    const size = resize(
      { width: resolution.width, height: resolution.height },
      { width: requested.width, height: requested.height },
      requested.type,
    );
    copy.options.resize = { width: size.width, height: size.height, type: 'EXACT' };
  }
  const text = JSON.stringify({
    file: copy.input.file.id,
    outputFormat: copy.outputFormat,
    options: copy.options,
    idPrefix: copy.idPrefix,
  });
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export class RequestCache {
  /** Request key → the backend's answer, pending or settled. */
  readonly requestCache = new Map<string, Promise<OptimizeAnswer>>();
  /** Input store id → the store ids answered for it, in order of arrival. */
  readonly idRelations = new Map<string, string[]>();
  /** Input store id → the request keys made for it, so its entries can be dropped with the task. */
  private readonly keysByInput = new Map<string, Set<string>>();

  constructor(
    private readonly commands: Commands,
    private readonly resize: () => Resize,
  ) {}

  async cachedOptimize(request: OptimizeRequest): Promise<OptimizeAnswer> {
    const key = await requestKey(request, this.resize());
    const cached = this.requestCache.get(key);
    if (cached) return cached;

    const inputId = request.input.file.id;
    const pending = this.commands.optimize({
      file: request.input.file,
      outputFormat: request.outputFormat,
      options: request.options,
      idPrefix: request.idPrefix,
    });
    this.requestCache.set(key, pending);
    let keys = this.keysByInput.get(inputId);
    if (!keys) this.keysByInput.set(inputId, (keys = new Set()));
    keys.add(key);

    let answer: OptimizeAnswer;
    try {
      answer = await pending;
    } catch (error) {
      // A failure is not remembered: asking again (after changing options back, or regenerating) calls the
      // backend again instead of failing at once for the rest of the session.
      if (this.requestCache.get(key) === pending) this.requestCache.delete(key);
      throw error;
    }
    if (this.requestCache.get(key) === pending) {
      const ids = this.idRelations.get(inputId);
      if (ids) ids.push(answer.image.file.id);
      else this.idRelations.set(inputId, [answer.image.file.id]);
    } else if (!this.requestCache.has(key)) {
      // The input's task was removed while this request ran, and its files were cleared then; this output
      // arrived too late for that, so it goes now. (A newer request with the same key owns the same file.)
      this.commands.clear_files({ ids: [answer.image.file.id] }).catch(() => {});
    }
    return answer;
  }

  /** The store ids to clear for removed inputs: each input's answered ids, then the input itself. */
  storeIdsOf(inputIds: readonly string[]): string[] {
    return inputIds.flatMap((id) => [...(this.idRelations.get(id) ?? []), id]);
  }

  /** Drops what the cache knows of removed inputs, so an image added again is computed afresh. */
  forget(inputIds: readonly string[]): void {
    for (const id of inputIds) {
      for (const key of this.keysByInput.get(id) ?? []) this.requestCache.delete(key);
      this.keysByInput.delete(id);
      this.idRelations.delete(id);
    }
  }
}
