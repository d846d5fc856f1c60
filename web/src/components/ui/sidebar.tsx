// A collapsible sidebar: a column beside the content in a wide window, a sheet from the left in a narrow one
// (closed at first). Control or Command with B shows or hides it in both forms.
import { Slot } from 'radix-ui';
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ComponentProps } from 'react';
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from '@/components/ui/sheet';
import { cn } from '@/lib/utils';

const NARROW_QUERY = '(max-width: 767px)';
const TOGGLE_KEY = 'b';

interface SidebarContextValue {
  open: boolean;
  narrow: boolean;
  sheetOpen: boolean;
  setSheetOpen(open: boolean): void;
  toggle(): void;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

export function useSidebar(): SidebarContextValue {
  const context = useContext(SidebarContext);
  if (!context) throw new Error('useSidebar needs a SidebarProvider');
  return context;
}

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => window.matchMedia(NARROW_QUERY).matches);
  useEffect(() => {
    const media = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(media.matches);
    media.addEventListener('change', onChange);
    return () => media.removeEventListener('change', onChange);
  }, []);
  return narrow;
}

export function SidebarProvider({ className, children, ...props }: ComponentProps<'div'>) {
  const narrow = useNarrowWindow();
  const [open, setOpen] = useState(true);
  const [sheetOpen, setSheetOpen] = useState(false);
  const toggle = useCallback(() => (narrow ? setSheetOpen((shown) => !shown) : setOpen((shown) => !shown)), [narrow]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() === TOGGLE_KEY && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        toggle();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [toggle]);

  const value = useMemo(() => ({ open, narrow, sheetOpen, setSheetOpen, toggle }), [open, narrow, sheetOpen, toggle]);
  return (
    <SidebarContext.Provider value={value}>
      <div className={cn('flex h-full w-full', className)} {...props}>
        {children}
      </div>
    </SidebarContext.Provider>
  );
}

export function Sidebar({
  className,
  children,
  title,
  description,
}: { className?: string; children: React.ReactNode; title: string; description: string }) {
  const { open, narrow, sheetOpen, setSheetOpen } = useSidebar();
  if (narrow) {
    return (
      <Sheet open={sheetOpen} onOpenChange={setSheetOpen}>
        <SheetContent className="w-64 bg-sidebar p-0 text-sidebar-foreground">
          <SheetHeader className="sr-only">
            <SheetTitle>{title}</SheetTitle>
            <SheetDescription>{description}</SheetDescription>
          </SheetHeader>
          <div className="flex h-full flex-col">{children}</div>
        </SheetContent>
      </Sheet>
    );
  }
  return (
    <aside
      data-state={open ? 'expanded' : 'collapsed'}
      className={cn(
        'h-full shrink-0 overflow-hidden border-r bg-sidebar text-sidebar-foreground transition-[width] duration-200',
        open ? 'w-64' : 'w-0 border-r-0',
        className,
      )}
    >
      <div className="flex h-full w-64 flex-col">{children}</div>
    </aside>
  );
}

export function SidebarGroup({ className, ...props }: ComponentProps<'div'>) {
  return <div className={cn('flex flex-col gap-1 p-2', className)} {...props} />;
}

export function SidebarGroupLabel({ className, ...props }: ComponentProps<'div'>) {
  return <div className={cn('flex h-8 items-center px-2 text-xs font-medium text-sidebar-foreground/70', className)} {...props} />;
}

export function SidebarMenu({ className, ...props }: ComponentProps<'ul'>) {
  return <ul className={cn('flex flex-col gap-1', className)} {...props} />;
}

export function SidebarMenuButton({
  className,
  isActive = false,
  asChild = false,
  ...props
}: ComponentProps<'button'> & { isActive?: boolean; asChild?: boolean }) {
  const Component = asChild ? Slot.Root : 'button';
  return (
    <Component
      data-active={isActive}
      className={cn(
        'flex h-8 w-full items-center gap-2 overflow-hidden rounded-md px-2 text-left text-sm outline-none [&_svg]:size-4 [&_svg]:shrink-0',
        'hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring',
        'data-[active=true]:bg-sidebar-accent data-[active=true]:font-medium data-[active=true]:text-sidebar-accent-foreground',
        className,
      )}
      {...props}
    />
  );
}
