// The one native dialog the page asks the window shell for itself: a message with two custom buttons.
import type { ShellBridge } from '@/lib/shell';

export interface MessageDialogOptions {
  message: string;
  title: string;
  okLabel: string;
  cancelLabel: string;
}

/** Resolves to true only when the user pressed the OK button; a closed or failed dialog counts as no. */
export async function askConfirmation(shell: ShellBridge, options: MessageDialogOptions): Promise<boolean> {
  try {
    const answer = await shell.invoke('plugin:dialog|message', { ...options });
    return answer === options.okLabel;
  } catch (error) {
    console.error('[dialog] message failed', error);
    return false;
  }
}
