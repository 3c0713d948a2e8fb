// Tailwind builds the classes; autoprefixer adds the -webkit- forms WebKitGTK needs
// (user-select, backdrop-filter), following the browserslist entry of package.json.
export default {
  plugins: {
    tailwindcss: {},
    autoprefixer: {},
  },
};
