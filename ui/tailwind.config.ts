// Theme tokens of the interface. Colours beyond `surface` and `brand` are Tailwind's
// default palette (neutral, green, amber, red, blue). The 9, 10 and 11 pixel text steps
// are written as `text-[9px]`, `text-[10px]`, `text-[11px]`, which set the size only and
// inherit the line height.
import type { Config } from 'tailwindcss';

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}', '!./src/**/*.test.{ts,tsx}'],
  theme: {
    screens: {
      sm: '640px',
      lg: '1024px',
      xl: '1280px',
    },
    extend: {
      colors: {
        surface: {
          900: '#0a0a0f',
          800: '#111118',
          700: '#1a1a24',
          600: '#22222e',
          500: '#2c2c3a',
        },
        brand: {
          400: '#38bdf8',
          500: '#0ea5e9',
          600: '#0284c7',
          950: '#082f49',
        },
      },
      letterSpacing: {
        label: '0.18em',
        eyebrow: '0.2em',
      },
      zIndex: {
        dialog: '70',
      },
      transitionDuration: {
        drawer: '200ms',
        progress: '500ms',
      },
    },
  },
  plugins: [],
} satisfies Config;
