// The SDK of the server's document, as a platform team would generate it: the fetch client.
export default {
  input: process.env.OPENAPI_DOCUMENT,
  output: { path: "generated", tsConfigPath: "off" },
  plugins: ["@hey-api/client-fetch"],
};
