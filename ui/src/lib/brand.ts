// Product identity shown by the interface.
import appIconUrl from '../assets/app-icon.png';

/** The document title. */
export const PRODUCT_NAME = 'dudezodavar';
/** The name the interface's own texts use. */
export const APP_NAME = 'PALVIN Agent';
export const APP_ICON_URL: string = appIconUrl;
