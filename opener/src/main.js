// Entry point of the opener page's script.
import { main } from "./page.js";

main();
