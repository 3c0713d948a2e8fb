// The interface's root element: full dynamic-viewport height on the page background.
import { APP_ICON_URL, PRODUCT_NAME } from './lib/brand';

export function App() {
  return (
    <div class="flex h-dvh flex-col items-center justify-center gap-4 bg-surface-900 text-neutral-100">
      <img src={APP_ICON_URL} alt={PRODUCT_NAME} width={96} height={96} class="rounded-2xl" />
    </div>
  );
}
