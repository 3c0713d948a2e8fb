// Product identity shown by the interface.
import appIconUrl from '../assets/app-icon.png';

export const PRODUCT_NAME = 'dudezodavar';
export const APP_ICON_URL: string = appIconUrl;
