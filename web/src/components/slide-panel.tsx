// A full-window panel over the page. It keeps the page behind it from scrolling while shown, and is rebuilt
// from scratch at each opening.
import { X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { CSSTransition } from 'react-transition-group';
import { TooltipButton } from '@/components/tooltip-button';
import { text } from '@/i18n';
import { cn } from '@/lib/utils';

const ENTER_MS = 250;
const EXIT_MS = 150;

export interface SlidePanelProps {
  show: boolean;
  onClose(): void;
  children: ReactNode;
  className?: string;
}

function useScrollLock(active: boolean) {
  const id = useId();
  useEffect(() => {
    if (!active) return;
    // Body classes beginning with lock-scroll hide the page's scroll bar; one per panel, so two open panels
    // keep it hidden until both are gone.
    const lockClass = `lock-scroll-${id.replace(/[^A-Za-z0-9_-]/g, '')}`;
    document.body.classList.add(lockClass);
    return () => document.body.classList.remove(lockClass);
  }, [active, id]);
}

export function SlidePanel({ show, onClose, children, className }: SlidePanelProps) {
  const nodeRef = useRef<HTMLDivElement>(null);
  useScrollLock(show);
  return (
    <CSSTransition nodeRef={nodeRef} in={show} timeout={{ enter: ENTER_MS, exit: EXIT_MS }} classNames="slide-modal" unmountOnExit>
      <div ref={nodeRef} className={cn('fixed inset-0 z-50 bg-background/80 backdrop-blur-2xl', className)}>
        {children}
        <TooltipButton
          tooltip={text('close')}
          variant="ghost"
          size="icon"
          className="absolute top-4 right-4 z-10 bg-background/60 backdrop-blur-sm"
          onClick={onClose}
        >
          <X />
        </TooltipButton>
      </div>
    </CSSTransition>
  );
}
